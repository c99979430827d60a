#include "engine/controller_client.h"

#include "engine/ffi_clash_helper.h"
#include "platform/custom_debug_print.h"

#include <yaml-cpp/yaml.h>

ControllerClient::ControllerClient(HttpClient &http, CurrentConfig current)
    : m_http(http), m_current(std::move(current)) {}

QString ControllerClient::secretOf(const ClashConfig &config) {
    if (!config.yamlMap || !config.yamlMap->IsMap())
        return {};
    try {
        const YAML::Node secret = (*config.yamlMap)["secret"];
        if (secret && secret.IsScalar())
            return QString::fromStdString(secret.Scalar());
    } catch (const YAML::Exception &) {
    }
    return {};
}

QString ControllerClient::address() const {
    const ClashConfigPtr config = m_current();
    return config ? config->externalController : QStringLiteral("127.0.0.1:9090");
}

QString ControllerClient::secret() const {
    const ClashConfigPtr config = m_current();
    return config ? secretOf(*config) : QString();
}

QCoro::Task<HttpResponse> ControllerClient::request(QByteArray verb, QString path,
                                                    std::optional<QJsonObject> body,
                                                    std::optional<QString> secret) {
    const QString token = secret ? *secret : this->secret();
    HttpOptions options;
    if (!token.isEmpty())
        options.headers.insert(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + token);
    co_return co_await m_http.send(verb, QUrl(QStringLiteral("http://") + address() + path), body,
                                   options);
}

QNetworkRequest ControllerClient::socketRequest(const QString &path) const {
    QNetworkRequest request(QUrl(QStringLiteral("ws://") + address() + path));
    if (const QString token = secret(); !token.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    return request;
}

QUrl ControllerClient::delayServiceUrl(const QString &path) {
    return QUrl(QStringLiteral("http://") + FFIClashHelper::listenAddress() + path);
}

QCoro::Task<HttpResponse> ControllerClient::delayService(QByteArray verb, QUrl url,
                                                         std::optional<QJsonObject> body) {
    co_return co_await m_http.send(std::move(verb), std::move(url), std::move(body));
}

bool ControllerClient::logFailure(const HttpResponse &response, const QString &before,
                                  const QString &after) {
    if (response.ok())
        return true;
    const QString why =
        response.errorText.isEmpty() ? QString::number(response.status) : response.errorText;
    customDebugPrint(before + why + after);
    return false;
}
