#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QPair>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>
#include <stdexcept>

/// What one request gave: a status with its body, or no reply at all.
struct HttpResponse {
    /// True when the server answered with an HTTP status (any status).
    bool replied = false;
    int status = 0;
    QByteArray body;
    /// The reply's header lines as received (names in the server's spelling).
    QList<QPair<QByteArray, QByteArray>> headers;
    /// Why the request failed; empty for a 2xx reply. Never contains the raw URL.
    QString errorText;

    bool ok() const { return replied && status >= 200 && status <= 299; }
};

/// {key: value}. Built outside coroutine bodies: g++ 12 rejects a braced QJsonObject with a
/// QStringLiteral key inside a co_await expression.
QJsonObject jsonMember(const char *key, const QString &value);

/// A request that did not give a 2xx answer; the text is safe to log.
class HttpError : public std::runtime_error {
public:
    explicit HttpError(const HttpResponse &response);
    HttpResponse response;
};

/// Requests options of one call: extra headers and an inactivity time-out.
struct HttpOptions {
    QMap<QString, QString> headers;
    /// Give up when no data moves for this long; zero waits forever.
    std::chrono::milliseconds inactivityTimeout{0};
};

/// Small JSON-over-HTTP client on the event-loop thread.
class HttpClient {
public:
    HttpClient();

    /// Sends the request; never throws for HTTP or network failures (see HttpResponse).
    QCoro::Task<HttpResponse> send(QByteArray verb, QUrl url,
                                   std::optional<QJsonObject> jsonBody = std::nullopt,
                                   HttpOptions options = {});
    /// As send, but a reply outside 2xx or no reply throws HttpError.
    QCoro::Task<HttpResponse> sendChecked(QByteArray verb, QUrl url,
                                          std::optional<QJsonObject> jsonBody = std::nullopt,
                                          HttpOptions options = {});

private:
    QNetworkAccessManager m_manager;
};
