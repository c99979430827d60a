#pragma once

#include "platform/method_channel.h"

#include <QCoroTask>
#include <QString>
#include <QVariant>

class BinaryMessenger;

/// The app's end of the plug-in channel "vandlet" (methods in plugin/protocol/).
///
/// Error rule for every call: a query's failure (no reply, the plug-in missing) reaches the
/// caller, whose step stops there; a command the plug-in refuses (a PlatformError) is logged
/// with the caller's words and the caller goes on.
class PluginChannel {
public:
    explicit PluginChannel(BinaryMessenger *messenger);

    /// Calls from the plug-in.
    void setHandler(MethodCallHandler handler);

    /// The system proxy's status: 1 on, anything else off.
    QCoro::Task<int> proxyStatus();
    /// Sends a command; a refusal is logged as `failureText` + the plug-in's message. True when
    /// the plug-in carried it out.
    QCoro::Task<bool> command(QString method, QVariant arguments, QString failureText);

private:
    MethodChannel m_channel;
};
