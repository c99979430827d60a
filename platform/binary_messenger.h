#pragma once

#include "platform/method_call.h"
#include "platform/method_result.h"

#include <QObject>

#include <functional>
#include <map>
#include <utility>

/// Receives the calls that arrive on one end of a channel and answers them through the result.
using MethodCallHandler = std::function<void(const MethodCall &call, MethodResult result)>;

/// Routes method calls between the two ends of named channels inside the process. Calls and
/// replies are delivered in later event-loop steps of the messenger's thread, in the order they
/// were sent, never re-entrantly. Handlers are set and calls sent from that thread; replies may
/// be answered from any thread. The messenger must outlive the calls sent through it.
class BinaryMessenger : public QObject {
    Q_OBJECT

  public:
    explicit BinaryMessenger(QObject *parent = nullptr);

    /// The process-wide messenger shared by the app and the plug-ins.
    static BinaryMessenger *instance();

    /// Installs the handler for one end of a channel; owner identifies who may remove it.
    void setHandler(const QString &channel, ChannelSide side, MethodCallHandler handler,
                    const void *owner);
    /// Removes the handler only while owner is still the one that set it.
    void removeHandler(const QString &channel, ChannelSide side, const void *owner);
    bool hasHandler(const QString &channel, ChannelSide side) const;

    /// Hands call to the handler on end `to` of the channel; onReply runs exactly once with the
    /// answer (or NoHandler when nothing listens there), always in a later event-loop step.
    void send(const QString &channel, ChannelSide to, MethodCall call,
              MethodResult::Deliver onReply);

  private:
    struct Entry {
        MethodCallHandler handler;
        const void *owner = nullptr;
    };
    using Key = std::pair<QString, ChannelSide>;

    void dispatch(const QString &channel, ChannelSide to, const MethodCall &call,
                  const MethodResult::Deliver &onReply);

    std::map<Key, Entry> m_handlers;
};
