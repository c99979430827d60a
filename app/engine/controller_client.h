#pragma once

#include "clash/clash_config.h"
#include "utils/http_client.h"

#include <QByteArray>
#include <QCoroTask>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QString>

#include <functional>
#include <optional>

/// Requests to the core's controller and its delay service. The controller's address and
/// secret are those of the configuration current when a request starts.
///
/// Error rule for every call: a request never throws; a failed one is logged by its caller
/// through logFailure with the caller's words, and the caller goes on.
class ControllerClient {
public:
    using CurrentConfig = std::function<ClashConfigPtr()>;
    ControllerClient(HttpClient &http, CurrentConfig current);

    /// The controller's "secret" of a loaded configuration, empty when none.
    static QString secretOf(const ClashConfig &config);

    /// "host:port" of the current configuration's controller; 127.0.0.1:9090 without one.
    QString address() const;

    /// A controller request; `secret` replaces the current configuration's.
    QCoro::Task<HttpResponse> request(QByteArray verb, QString path,
                                      std::optional<QJsonObject> body = std::nullopt,
                                      std::optional<QString> secret = std::nullopt);
    /// The opening request of one of the controller's WebSocket feeds.
    QNetworkRequest socketRequest(const QString &path) const;

    /// A request to the delay service (its listen address); `path` may carry a query.
    QCoro::Task<HttpResponse> delayService(QByteArray verb, QUrl url,
                                           std::optional<QJsonObject> body = std::nullopt);
    /// The delay service's URL for `path`.
    static QUrl delayServiceUrl(const QString &path);

    /// Logs `before` + why + `after` unless the response is a 2xx; true for a 2xx.
    static bool logFailure(const HttpResponse &response, const QString &before,
                           const QString &after = {});

private:
    QString secret() const;

    HttpClient &m_http;
    CurrentConfig m_current;
};
