/*
 * Wraps the method channel toward the plug-in. proxyStatus lets a failed query reach its caller,
 * while command turns a PlatformError into a log line and a false result.
 */
#include "engine/plugin_channel.h"

#include "platform/custom_debug_print.h"
#include "plugin/protocol/vandlet_protocol.h"

PluginChannel::PluginChannel(BinaryMessenger *messenger)
    : m_channel(VandletProtocol::channel, messenger, ChannelSide::App) {}

void PluginChannel::setHandler(MethodCallHandler handler) {
    m_channel.setMethodCallHandler(std::move(handler));
}

QCoro::Task<int> PluginChannel::proxyStatus() {
    const QVariant reply =
        co_await m_channel.invokeMethod(VandletProtocol::proxyStatus, QVariantMap{});
    // A reply that is not a number converts to 0, which reads as off.
    co_return reply.toInt();
}

QCoro::Task<bool> PluginChannel::command(QString method, QVariant arguments, QString failureText) {
    try {
        co_await m_channel.invokeMethod(std::move(method), std::move(arguments));
    } catch (const PlatformError &e) {
        customDebugPrint(failureText + QString::fromUtf8(e.what()));
        co_return false;
    }
    co_return true;
}
