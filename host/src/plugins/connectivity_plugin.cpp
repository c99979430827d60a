/*
 * Bridges the Connectivity watcher to its channel. Calls arriving on the channel go to handle(),
 * and each changed signal sends the current status string back to the app as a "changed" call that
 * nobody waits for.
 */
#include "host/src/plugins/connectivity_plugin.h"

#include "host/src/plugins/adapter_base.h"
#include "platform/background_task.h"
#include "platform/connectivity.h"

void ConnectivityPlugin::registerWith(PluginRegistrar &registrar) {
    new ConnectivityPlugin(registrar);
}

ConnectivityPlugin::ConnectivityPlugin(PluginRegistrar &registrar)
    : QObject(QCoreApplication::instance()) {
    // Connectivity queues its first report instead of emitting it in its constructor. Because the
    // connect below follows immediately, that first report still reaches the lambda.
    m_connectivity = new Connectivity(this);
    m_channel = openAdapterChannel(this, registrar);
    connect(m_connectivity, &Connectivity::changed, this, [this] {
        BackgroundTask::start(
            notifyChanged(m_channel->invokeMethod("changed", m_connectivity->status())),
            QStringLiteral("connectivity notice"));
    });
}

QCoro::Task<void> ConnectivityPlugin::notifyChanged(QCoro::Task<QVariant> call) {
    try {
        // MissingPluginError is swallowed here; any other failure propagates to BackgroundTask's
        // guard, which logs it.
        co_await std::move(call);
    } catch (const MissingPluginError &) {
        // Nobody has to listen; an unanswered notice is not an error.
    }
}

void ConnectivityPlugin::handle(const MethodCall &call, const MethodResult &result) {
    if (call.method == "check") {
        result.success(m_connectivity->status());
    } else {
        result.notImplemented();
    }
}
