#pragma once

#include "platform/method_channel.h"
#include "platform/plugin_registrar.h"

#include <QCoreApplication>

#include <memory>

/// Creates an adapter's channel on the registrar's messenger and routes its calls to handle().
template <typename Adapter>
std::unique_ptr<MethodChannel> openAdapterChannel(Adapter *adapter, PluginRegistrar &registrar) {
    auto channel = std::make_unique<MethodChannel>(Adapter::channelName, registrar.messenger(),
                                                   ChannelSide::Plugin);
    channel->setMethodCallHandler(
        [adapter](const MethodCall &call, MethodResult result) { adapter->handle(call, result); });
    return channel;
}
