/*
 * Keeps one handler per channel end in a map and delivers calls to it asynchronously. send()
 * queues a dispatch on the messenger's event loop. dispatch() either answers NoHandler or runs a
 * copy of the handler with a MethodResult that carries the reply callback. An exception escaping a
 * handler becomes a "handler-failed" error unless the handler had already answered.
 */
#include "platform/binary_messenger.h"

#include <QMetaObject>

#include <exception>

namespace {

QString describe(const QString &channel, const QString &method) {
    return QStringLiteral("\"%1\" on channel \"%2\"").arg(method, channel);
}

} // namespace

BinaryMessenger::BinaryMessenger(QObject *parent) : QObject(parent) {}

BinaryMessenger *BinaryMessenger::instance() {
    // Never destroyed: plug-ins and the app may still talk while statics are torn down.
    static auto *messenger = new BinaryMessenger;
    return messenger;
}

void BinaryMessenger::setHandler(const QString &channel, ChannelSide side,
                                 MethodCallHandler handler, const void *owner) {
    if (!handler) {
        removeHandler(channel, side, owner);
        return;
    }
    // Replaces any existing handler for that end whatever its owner; only removal checks the
    // owner.
    m_handlers[Key{channel, side}] = Entry{std::move(handler), owner};
}

void BinaryMessenger::removeHandler(const QString &channel, ChannelSide side, const void *owner) {
    const auto it = m_handlers.find(Key{channel, side});
    // An owner mismatch is ignored, so a stale owner cannot remove a handler that another owner
    // installed since.
    if (it != m_handlers.end() && it->second.owner == owner) {
        m_handlers.erase(it);
    }
}

bool BinaryMessenger::hasHandler(const QString &channel, ChannelSide side) const {
    return m_handlers.count(Key{channel, side}) != 0;
}

void BinaryMessenger::send(const QString &channel, ChannelSide to, MethodCall call,
                           MethodResult::Deliver onReply) {
    // Queued even when called on the messenger's thread, so no handler runs and no reply arrives
    // before send() returns.
    QMetaObject::invokeMethod(
        this,
        [this, channel, to, call = std::move(call), onReply = std::move(onReply)] {
            dispatch(channel, to, call, onReply);
        },
        Qt::QueuedConnection);
}

void BinaryMessenger::dispatch(const QString &channel, ChannelSide to, const MethodCall &call,
                               const MethodResult::Deliver &onReply) {
    const auto it = m_handlers.find(Key{channel, to});
    if (it == m_handlers.end()) {
        MethodReply reply;
        // Nothing listens on that end, so the sender is answered directly, without building a
        // MethodResult.
        reply.kind = MethodReply::Kind::NoHandler;
        onReply(std::move(reply));
        return;
    }
    // A copy: the handler may replace or remove itself while it runs.
    const MethodCallHandler handler = it->second.handler;
    MethodResult result(this, describe(channel, call.method), onReply);
    try {
        handler(call, result);
    } catch (const std::exception &error) {
        if (!result.isAnswered()) {
            result.error(QStringLiteral("handler-failed"), QString::fromUtf8(error.what()));
        }
    } catch (...) {
        if (!result.isAnswered()) {
            result.error(QStringLiteral("handler-failed"),
                         QStringLiteral("the handler threw an unknown exception"));
        }
    }
}
