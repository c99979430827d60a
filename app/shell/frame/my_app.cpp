/*
 * Each build stores the window width in Units first and then fills the toast overlay settings,
 * because the overlay's sizes are converted from that width. built() is emitted last.
 */
#include "shell/frame/my_app.h"

#include "shell/frame/toast_overlay_settings.h"
#include "shell/frame/units.h"

#include <QJSEngine>

MyApp *MyApp::instance() {
    static auto *app = new MyApp;
    return app;
}

MyApp *MyApp::create(QQmlEngine *, QJSEngine *) {
    MyApp *app = instance();
    QJSEngine::setObjectOwnership(app, QJSEngine::CppOwnership);
    return app;
}

void MyApp::build(qreal windowWidth) {
    Units::instance()->setWindowWidth(windowWidth);
    configureToastOverlay();
    emit built();
}

void MyApp::configureToastOverlay() {
    const Units *units = Units::instance();
    ToastOverlaySettings *s = ToastOverlaySettings::instance();
    s->displayDurationMs = 1500;
    s->textColor = Qt::white;
    s->indicatorColor = Qt::white;
    s->backgroundColor = Qt::black;
    s->maskColor = QColor(0, 0, 0, 128);
    s->indicatorType = "fadingCircle";
    s->indicatorSize = units->dp(50);
    // dp and sp convert the design sizes 50 and 32 using the width just set in build().
    s->fontSize = units->sp(32);
    s->fontWeight = 400;
    s->userInteractions = true;
    s->dismissOnTap = false;
    s->position = "center";
    s->notifyChanged();
}
