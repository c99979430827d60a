/*
 * Sends requests as coroutines through one QNetworkAccessManager and turns each outcome into an
 * HttpResponse whose error text masks the URL through LogRedaction. send reports HTTP and network
 * failures only in the response, while sendChecked awaits send and throws HttpError for anything
 * but a 2xx reply. jsonMember builds one-key objects that callers pass as bodies.
 */
#include "utils/http_client.h"

#include "utils/log_redaction.h"

#include <QCoroNetworkReply>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <memory>

QJsonObject jsonMember(const char *key, const QString &value) {
    QJsonObject object;
    object.insert(QLatin1String(key), value);
    return object;
}

HttpError::HttpError(const HttpResponse &response_)
    : std::runtime_error(response_.errorText.toStdString()), response(response_) {}

HttpClient::HttpClient() {
    // Loopback services and subscriptions are reached directly, never through a proxy:
    // the system proxy may point at our own core.
    m_manager.setProxy(QNetworkProxy::NoProxy);
    // Redirects are followed only when they do not lower security, for example https to http.
    m_manager.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

QCoro::Task<HttpResponse> HttpClient::send(QByteArray verb, QUrl url,
                                           std::optional<QJsonObject> jsonBody,
                                           HttpOptions options) {
    QNetworkRequest request(url);
    for (auto it = options.headers.cbegin(); it != options.headers.cend(); ++it)
        request.setRawHeader(it.key().toUtf8(), it.value().toUtf8());
    // A zero or negative time-out never sets a transfer time-out on the request.
    if (options.inactivityTimeout.count() > 0)
        request.setTransferTimeout(int(options.inactivityTimeout.count()));
    QByteArray payload;
    if (jsonBody) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        payload = QJsonDocument(*jsonBody).toJson(QJsonDocument::Compact);
    }
    // The unique_ptr deletes the reply when the coroutine ends, on every return path.
    std::unique_ptr<QNetworkReply> reply(jsonBody
                                             ? m_manager.sendCustomRequest(request, verb, payload)
                                             : m_manager.sendCustomRequest(request, verb));
    // QCoro resumes here once the reply has finished, whether it succeeded or failed.
    co_await reply.get();

    HttpResponse response;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Any HTTP status, even 404 or 500, means the server replied; without the attribute, status
    // stays 0.
    response.replied = status.isValid();
    response.status = status.toInt();
    response.body = reply->readAll();
    response.headers = reply->rawHeaderPairs();
    if (response.ok())
        co_return response;
    if (response.replied) {
        response.errorText =
            QStringLiteral("HTTP status %1 %2 from %3")
                .arg(response.status)
                .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString(),
                     LogRedaction::url(url));
    } else if (reply->error() == QNetworkReply::OperationCanceledError) {
        // A cancelled reply is reported as the inactivity time-out; for example, 1500 ms gives "no
        // data for 1.5 s from" and the masked URL.
        response.errorText = QStringLiteral("no data for %1 s from %2")
                                 .arg(options.inactivityTimeout.count() / 1000.0)
                                 .arg(LogRedaction::url(url));
    } else {
        // Qt's own text quotes the full URL; put the masked one in its place.
        QString text = reply->errorString();
        text.replace(url.toString(), LogRedaction::url(url));
        text.replace(url.toString(QUrl::FullyEncoded), LogRedaction::url(url));
        // If the query still shows in Qt's text, possibly in another encoding, the whole text is
        // replaced by the numeric error code so that query values never reach the log.
        if (url.hasQuery() && text.contains(url.query()))
            text = QStringLiteral("network error %1").arg(int(reply->error()));
        response.errorText = text + QStringLiteral(" (") + LogRedaction::url(url) + u')';
    }
    co_return response;
}

QCoro::Task<HttpResponse> HttpClient::sendChecked(QByteArray verb, QUrl url,
                                                  std::optional<QJsonObject> jsonBody,
                                                  HttpOptions options) {
    // The arguments are moved into send, which owns its own copies for the whole await.
    HttpResponse response =
        co_await send(std::move(verb), std::move(url), std::move(jsonBody), std::move(options));
    if (!response.ok())
        throw HttpError(response);
    co_return response;
}
