/*
 * Builds the exceptions a channel call throws, each composing its what() text from the channel and
 * method names plus the facts of its own failure.
 */
#include "platform/method_channel_error.h"

MethodChannelError::MethodChannelError(QString channel, QString method, const QString &what)
    : std::runtime_error(what.toStdString()), m_channel(std::move(channel)),
      m_method(std::move(method)) {}

// Example: code "busy", message "later", method "open" and channel "files" give
// PlatformError(busy, later) from "open" on channel "files". The base is built before m_code and
// m_message take the moved strings, so the text reads them intact.
PlatformError::PlatformError(QString channel, QString method, QString code, QString message,
                             QVariant details)
    : MethodChannelError(channel, method,
                         QStringLiteral("PlatformError(%1, %2) from \"%3\" on channel \"%4\"")
                             .arg(code, message, method, channel)),
      m_code(std::move(code)), m_message(std::move(message)), m_details(std::move(details)) {}

// handlerMissing picks the text: true says no handler listens, false says no implementation was
// found.
MissingPluginError::MissingPluginError(QString channel, QString method, bool handlerMissing)
    : MethodChannelError(channel, method,
                         handlerMissing
                             ? QStringLiteral("No handler listens for \"%1\" on channel \"%2\"")
                                   .arg(method, channel)
                             : QStringLiteral("No implementation found for \"%1\" on channel "
                                              "\"%2\"")
                                   .arg(method, channel)),
      m_handlerMissing(handlerMissing) {}
