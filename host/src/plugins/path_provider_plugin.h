#pragma once

#include "platform/method_channel.h"
#include "platform/plugin_registrar.h"

#include <QObject>

#include <memory>

/// Standard folders: "getApplicationSupportDirectory", "getApplicationDocumentsDirectory".
class PathProviderPlugin : public QObject {
    Q_OBJECT

public:
    static constexpr const char *channelName = "orvanta/path_provider";

    /// Answers on the channel until the application ends.
    static void registerWith(PluginRegistrar &registrar);

    void handle(const MethodCall &call, const MethodResult &result);

private:
    explicit PathProviderPlugin(PluginRegistrar &registrar);
    std::unique_ptr<MethodChannel> m_channel;
};
