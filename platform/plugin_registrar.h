#pragma once

#include "platform/binary_messenger.h"

#include <QPointer>
#include <QString>

/// What the host hands a native plug-in at registration: its name and the messenger on which
/// it creates its channels (as ChannelSide::Plugin).
class PluginRegistrar {
  public:
    PluginRegistrar(QString pluginName, BinaryMessenger *messenger);

    QString pluginName() const { return m_pluginName; }
    BinaryMessenger *messenger() const { return m_messenger; }

  private:
    QString m_pluginName;
    QPointer<BinaryMessenger> m_messenger;
};
