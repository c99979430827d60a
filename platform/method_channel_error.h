#pragma once

#include <QString>
#include <QVariant>

#include <stdexcept>

/// Base of the failures a channel call reports to its caller.
class MethodChannelError : public std::runtime_error {
  public:
    MethodChannelError(QString channel, QString method, const QString &what);

    QString channel() const { return m_channel; }
    QString method() const { return m_method; }

  private:
    QString m_channel;
    QString m_method;
};

/// The other end answered with an error.
class PlatformError : public MethodChannelError {
  public:
    PlatformError(QString channel, QString method, QString code, QString message,
                  QVariant details = {});

    QString code() const { return m_code; }
    QString message() const { return m_message; }
    QVariant details() const { return m_details; }

  private:
    QString m_code;
    QString m_message;
    QVariant m_details;
};

/// The other end does not implement the method, or nothing listens on it.
class MissingPluginError : public MethodChannelError {
  public:
    MissingPluginError(QString channel, QString method, bool handlerMissing);

    /// True when no handler was installed at all, false for a "not implemented" answer.
    bool handlerMissing() const { return m_handlerMissing; }

  private:
    bool m_handlerMissing;
};
