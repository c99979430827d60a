#pragma once

#include <QString>
#include <QVariant>

/// The two ends of a method channel: the application library and the native plug-in.
enum class ChannelSide { App, Plugin };

/// One call arriving at a method-call handler: the method name and its single argument.
struct MethodCall {
    QString method;
    QVariant arguments;
};

/// What travels back to the caller of a channel method.
struct MethodReply {
    enum class Kind {
        Success,
        Error,
        NotImplemented,
        NoHandler, ///< nothing listens on the other end of the channel
    };

    Kind kind = Kind::Success;
    QVariant value; ///< the result of a success
    QString code;   ///< error code, also set for the reply's own failures
    QString message;
    QVariant details;
};

/// Whether a value can travel over a channel: null, booleans, numbers, texts, bytes, and lists
/// and maps of these. Pointers and other shared objects cannot, since values are copied.
bool isChannelValue(const QVariant &value);
