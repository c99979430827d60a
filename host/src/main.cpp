#include "host/src/app_delegate.h"
#include "host/src/main_window.h"
#include "host/src/quit_signal_handler.h"
#include "plugin/src/vandlet_plugin.h"

#include <QGuiApplication>

int main(int argc, char **argv) {
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName("Orvanta");
    QGuiApplication::setDesktopFileName("orvanta");

    QuitSignalHandler quitSignals(&app);
    // A proxy an earlier run left on goes off before anything else happens.
    VandletPlugin::clearStaleProxy();

    AppDelegate delegate(app);
    MainWindow window;
    window.awakeFromNib();
    app.exec();
    VandletPlugin::unregister();
    return 0;
}
