#include "host/src/plugins/connectivity_plugin.h"

#include "host/src/plugins/adapter_base.h"
#include "platform/connectivity.h"

void ConnectivityPlugin::registerWith(PluginRegistrar &registrar) {
    new ConnectivityPlugin(registrar);
}

ConnectivityPlugin::ConnectivityPlugin(PluginRegistrar &registrar)
    : QObject(QCoreApplication::instance()) {
    m_connectivity = new Connectivity(this);
    m_channel = openAdapterChannel(this, registrar);
    connect(m_connectivity, &Connectivity::changed, this, [this] {
        // Nobody has to listen; an unanswered notice is not an error.
        [](QCoro::Task<QVariant> call) -> QCoro::Task<void> {
            try {
                co_await std::move(call);
            } catch (const std::exception &) {
            }
        }(m_channel->invokeMethod("changed", m_connectivity->status()));
    });
}

void ConnectivityPlugin::handle(const MethodCall &call, const MethodResult &result) {
    if (call.method == "check") {
        result.success(m_connectivity->status());
    } else {
        result.notImplemented();
    }
}
