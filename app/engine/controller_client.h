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

/// Requests to the core's controller and its delay service. The controller listens where the
/// core was started: a reload never moves it, whatever "external-controller" the reloaded
/// configuration names. Requests go there once it is known (setCoreAddress), else to the
/// current configuration's address. The secret is the current configuration's own, else the
/// app's: the app writes its secret into every working copy that sets none.
///
/// Error rule for every call: a request never throws; a failed one is logged by its caller
/// through logFailure with the caller's words, and the caller goes on.
class ControllerClient {
public:
    using CurrentConfig = std::function<ClashConfigPtr()>;
    ControllerClient(HttpClient &http, CurrentConfig current);

    /// The controller's "secret" of a loaded configuration, empty when none.
    static QString secretOf(const ClashConfig &config);
    /// The secret a core running `config`'s working copy asks for: its own, else the app's.
    static QString secretFor(const ClashConfig &config);

    /// "host:port" the controller requests go to: where the core's controller was started,
    /// else the current configuration's controller; 127.0.0.1:9090 without either.
    QString address() const;
    /// The core's controller listens on `listen` (an "external-controller" value) from now on.
    void setCoreAddress(const QString &listen);
    /// The address to connect to for a listen address: a wildcard or empty host (":9090",
    /// "0.0.0.0:9090", "[::]:9090") is reached on loopback.
    static QString connectAddress(const QString &listen);

    /// A controller request; `secret` replaces the current configuration's.
    QCoro::Task<HttpResponse> request(QByteArray verb, QString path,
                                      std::optional<QJsonObject> body = std::nullopt,
                                      std::optional<QString> secret = std::nullopt);
    /// The core's live connections once (GET /connections); the body is a ConnectionList.
    QCoro::Task<HttpResponse> connections();
    /// Closes one of the core's connections; the core answers 204 for an id it does not know.
    QCoro::Task<HttpResponse> closeConnection(QString id);
    /// Closes every connection of the core.
    QCoro::Task<HttpResponse> closeAllConnections();

    /// The opening request of one of the controller's WebSocket feeds.
    QNetworkRequest socketRequest(const QString &path) const;

    /// A request to the delay service (its listen address); `path` may carry a query. Sent with
    /// the secret the service asked for last, then (when refused) with `otherSecrets` and the
    /// app's.
    QCoro::Task<HttpResponse> delayService(QByteArray verb, QUrl url,
                                           std::optional<QJsonObject> body = std::nullopt,
                                           QStringList otherSecrets = {});
    /// The delay service's URL for `path`.
    static QUrl delayServiceUrl(const QString &path);

    /// Logs `before` + why + `after` unless the response is a 2xx; true for a 2xx.
    static bool logFailure(const HttpResponse &response, const QString &before,
                           const QString &after = {});

private:
    QString secret() const;

    HttpClient &m_http;
    CurrentConfig m_current;
    /// Where the running core's controller listens; empty until the core was started or found.
    QString m_coreAddress;
};
