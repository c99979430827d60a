#pragma once

#include "platform/method_channel.h"
#include "platform/plugin_registrar.h"

#include <QObject>

#include <memory>

/// Network reachability over a channel: "check" answers the kind of network in use, and
/// "changed" is sent to the app on every change.
class ConnectivityPlugin : public QObject {
    Q_OBJECT

public:
    static constexpr const char *channelName = "orvanta/connectivity";

    /// Answers on the channel until the application ends.
    static void registerWith(PluginRegistrar &registrar);

    void handle(const MethodCall &call, const MethodResult &result);

private:
    explicit ConnectivityPlugin(PluginRegistrar &registrar);
    /// Awaits a "changed" notice; only a failure other than "nobody listens" is logged.
    static QCoro::Task<void> notifyChanged(QCoro::Task<QVariant> call);
    std::unique_ptr<MethodChannel> m_channel;
    class Connectivity *m_connectivity = nullptr;
};
