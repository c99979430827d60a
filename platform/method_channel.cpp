#include "platform/method_channel.h"

#include <coroutine>
#include <memory>
#include <optional>
#include <utility>

namespace {

/// Where a pending call's answer lands and who waits for it.
struct PendingReply {
    std::optional<MethodReply> reply;
    std::coroutine_handle<> waiter;

    void complete(MethodReply answer) {
        reply = std::move(answer);
        if (waiter) {
            std::exchange(waiter, {}).resume();
        }
    }
};

// Holds a plain pointer and is used as a named local: g++ 12 may destroy a temporary awaiter
// in a co_await expression twice, which breaks an owning member such as a shared_ptr.
struct ReplyAwaiter {
    PendingReply *pending;

    bool await_ready() const { return pending->reply.has_value(); }
    void await_suspend(std::coroutine_handle<> handle) { pending->waiter = handle; }
    MethodReply await_resume() { return std::move(*pending->reply); }
};

ChannelSide otherSide(ChannelSide side) {
    return side == ChannelSide::App ? ChannelSide::Plugin : ChannelSide::App;
}

} // namespace

MethodChannel::MethodChannel(QString name, BinaryMessenger *messenger, ChannelSide side)
    : m_name(std::move(name)), m_messenger(messenger), m_side(side) {}

MethodChannel::~MethodChannel() {
    if (m_messenger) {
        m_messenger->removeHandler(m_name, m_side, this);
    }
}

QCoro::Task<QVariant> MethodChannel::invokeMethod(QString method, QVariant arguments) {
    // Everything read from `this` is taken before the first suspension.
    const QString channel = m_name;
    BinaryMessenger *messenger = m_messenger.data();
    if (messenger == nullptr) {
        throw MissingPluginError(channel, method, true);
    }
    if (!isChannelValue(arguments)) {
        throw std::invalid_argument(
            QStringLiteral("arguments of type %1 cannot travel over channel \"%2\"")
                .arg(QString::fromLatin1(arguments.typeName()), channel)
                .toStdString());
    }

    auto pending = std::make_shared<PendingReply>();
    messenger->send(channel, otherSide(m_side), MethodCall{method, arguments},
                    [pending](MethodReply reply) { pending->complete(std::move(reply)); });
    ReplyAwaiter awaiter{pending.get()};
    MethodReply reply = co_await awaiter;

    switch (reply.kind) {
    case MethodReply::Kind::Success:
        co_return reply.value;
    case MethodReply::Kind::Error:
        throw PlatformError(channel, method, reply.code, reply.message, reply.details);
    case MethodReply::Kind::NotImplemented:
        throw MissingPluginError(channel, method, false);
    case MethodReply::Kind::NoHandler:
        break;
    }
    throw MissingPluginError(channel, method, true);
}

void MethodChannel::setMethodCallHandler(MethodCallHandler handler) {
    if (m_messenger) {
        m_messenger->setHandler(m_name, m_side, std::move(handler), this);
    }
}
