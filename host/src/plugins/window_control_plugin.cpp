/*
 * Drives the first top-level window through channel calls that set the title, minimize it or close
 * it. Every call first looks the window up and fails with "no-window" when there is none.
 */
#include "host/src/plugins/window_control_plugin.h"

#include "host/src/plugins/adapter_base.h"

#include <QGuiApplication>
#include <QWindow>

namespace {
QWindow *mainWindow() {
    const QWindowList windows = QGuiApplication::topLevelWindows();
    // With several top-level windows, the first one in QGuiApplication's list is the one
    // controlled.
    return windows.isEmpty() ? nullptr : windows.first();
}
} // namespace

void WindowControlPlugin::registerWith(PluginRegistrar &registrar) {
    new WindowControlPlugin(registrar);
}

WindowControlPlugin::WindowControlPlugin(PluginRegistrar &registrar)
    : QObject(QCoreApplication::instance()), m_channel(openAdapterChannel(this, registrar)) {}

void WindowControlPlugin::handle(const MethodCall &call, const MethodResult &result) {
    QWindow *window = mainWindow();
    if (window == nullptr) {
        result.error("no-window", "there is no window to control");
    } else if (call.method == "setTitle") {
        // The argument is a plain string, not a map; a value that cannot convert to a string gives
        // an empty title.
        window->setTitle(call.arguments.toString());
        result.success();
    } else if (call.method == "minimize") {
        window->showMinimized();
        result.success();
    } else if (call.method == "close") {
        window->close();
        result.success();
    } else {
        result.notImplemented();
    }
}
