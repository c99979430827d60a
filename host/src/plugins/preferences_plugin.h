#pragma once

#include "platform/method_channel.h"
#include "platform/plugin_registrar.h"

#include <QObject>

#include <memory>

/// Key-value preferences: "getString", "getStringList", "setString", "setStringList" and
/// "remove", each with a map {key, value}.
class PreferencesPlugin : public QObject {
    Q_OBJECT

public:
    static constexpr const char *channelName = "orvanta/preferences";

    /// Answers on the channel until the application ends.
    static void registerWith(PluginRegistrar &registrar);

    void handle(const MethodCall &call, const MethodResult &result);

private:
    explicit PreferencesPlugin(PluginRegistrar &registrar);
    std::unique_ptr<MethodChannel> m_channel;
};
