#include "shell/frame/app_main.h"

#include "platform/custom_debug_print.h"
#include "shell/startup/startup.h"

#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QUrl>

bool appMain(QQmlApplicationEngine &engine) {
    installCustomDebugPrint();
    // One look everywhere, whatever the desktop's Qt style settings say.
    QQuickStyle::setStyle("Basic");
    Startup::install();
    engine.load(QUrl("qrc:/Orvanta/Main.qml"));
    return !engine.rootObjects().isEmpty();
}
