#include "host/src/app_delegate.h"
#include "host/src/main_window.h"
#include "host/src/quit_signal_handler.h"
#include "pages/clash_config/subscription_updater.h"
#include "plugin/src/vandlet_plugin.h"
#include "shell/frame/proxy_at_start.h"
#include "shell/frame/tray_icon.h"
#include "shell/startup/single_instance.h"

#include <QApplication>

int main(int argc, char **argv) {
    // A QApplication (not only a QGuiApplication): the tray icon's menu is a widget.
    QApplication app(argc, argv);
    QGuiApplication::setApplicationName("Orvanta");
    QGuiApplication::setDesktopFileName("orvanta");

    // A second start shows the running window and leaves, before it could touch the proxy
    // or the store the running app works on.
    SingleInstance instance;
    if (!instance.claim()) {
        const bool answered = instance.activateRunning();
        qInfo("%s", answered ? "Orvanta is already running: showed its window"
                             : "Orvanta is already running but did not answer");
        return answered ? 0 : 1;
    }

    QuitSignalHandler quitSignals(&app);
    // A proxy an earlier run left on goes off before anything else happens.
    VandletPlugin::clearStaleProxy();

    AppDelegate delegate(app);
    MainWindow window;
    window.awakeFromNib();
    instance.raiseOnActivation(window.window());
    const std::unique_ptr<TrayIcon> tray = TrayIcon::install(window.window());
    ProxyAtStart::startForApp();
    SubscriptionUpdater::startForApp();
    app.exec();
    VandletPlugin::unregister();
    return 0;
}
