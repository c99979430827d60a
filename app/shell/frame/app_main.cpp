#include "shell/frame/app_main.h"

#include "pages/home/home_page.h"
#include "platform/custom_debug_print.h"
#include "shell/template_store/app_binding.h"

#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QUrl>

bool appMain(QQmlApplicationEngine &engine) {
    installCustomDebugPrint();
    // One look everywhere, whatever the desktop's Qt style settings say.
    QQuickStyle::setStyle("Basic");
    // The home view and the services registered when the frame starts.
    HomePage::installAsHome();
    AppBinding::install();
    engine.load(QUrl("qrc:/Orvanta/Main.qml"));
    return !engine.rootObjects().isEmpty();
}
