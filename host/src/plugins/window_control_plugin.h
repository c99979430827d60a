#pragma once

#include "platform/method_channel.h"
#include "platform/plugin_registrar.h"

#include <QObject>

#include <memory>

/// Control of the desktop window: "setTitle", "minimize", "close".
class WindowControlPlugin : public QObject {
    Q_OBJECT

public:
    static constexpr const char *channelName = "orvanta/window";

    /// Answers on the channel until the application ends.
    static void registerWith(PluginRegistrar &registrar);

    void handle(const MethodCall &call, const MethodResult &result);

private:
    explicit WindowControlPlugin(PluginRegistrar &registrar);
    std::unique_ptr<MethodChannel> m_channel;
};
