#pragma once

#include "platform/binary_messenger.h"
#include "platform/method_channel_error.h"

#include <QCoroTask>
#include <QPointer>

/// One end of a named channel between the app and a native plug-in. Calls go to the handler
/// installed on the other end with the same name; answers come back as the awaited value, or as
/// PlatformError (error answer) or MissingPluginError (not implemented, or no handler there).
class MethodChannel {
  public:
    explicit MethodChannel(QString name, BinaryMessenger *messenger = BinaryMessenger::instance(),
                           ChannelSide side = ChannelSide::App);
    /// Removes this end's handler, so later calls from the other end fail as missing.
    ~MethodChannel();

    MethodChannel(const MethodChannel &) = delete;
    MethodChannel &operator=(const MethodChannel &) = delete;

    QString name() const { return m_name; }
    ChannelSide side() const { return m_side; }

    /// Calls method on the other end. Arguments that cannot travel over a channel (see
    /// isChannelValue) throw std::invalid_argument. The channel object may be destroyed while
    /// the call is pending.
    QCoro::Task<QVariant> invokeMethod(QString method, QVariant arguments = {});

    /// Installs the handler for calls from the other end; an empty handler removes it.
    void setMethodCallHandler(MethodCallHandler handler);

  private:
    QString m_name;
    QPointer<BinaryMessenger> m_messenger;
    ChannelSide m_side;
};
