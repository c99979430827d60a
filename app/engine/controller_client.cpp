/*
 * Builds and sends the app's HTTP and WebSocket requests to the core's controller, and its
 * requests to the delay service. Every controller call goes through request, or socketRequest for
 * feeds. Both read the address from address() and the bearer token from secret() afresh on each
 * call, from m_coreAddress and the m_current callback. Delay-service calls instead wrap one send
 * in a lambda and let FFIClashHelper::sendToDelayService try it with each candidate secret.
 * logFailure is the shared way callers report a response that is not a 2xx.
 */
#include "engine/controller_client.h"

#include "clash/working_copy.h"
#include "engine/core_secret.h"
#include "engine/ffi_clash_helper.h"
#include "platform/custom_debug_print.h"

ControllerClient::ControllerClient(HttpClient &http, CurrentConfig current)
    : m_http(http), m_current(std::move(current)) {}

QString ControllerClient::secretOf(const ClashConfig &config) {
    return WorkingCopy::documentSecret(config);
}

QString ControllerClient::secretFor(const ClashConfig &config) {
    const QString own = secretOf(config);
    // An empty secret in the document counts as none, so in that case the core is reached with the
    // app's secret.
    return own.isEmpty() ? CoreSecret::appSecret() : own;
}

QString ControllerClient::address() const {
    // Once set, the core's own address wins over any configuration, so a reload that names another
    // external-controller does not redirect requests.
    if (!m_coreAddress.isEmpty())
        return m_coreAddress;
    const ClashConfigPtr config = m_current();
    return connectAddress(config ? config->externalController : QStringLiteral("127.0.0.1:9090"));
}

void ControllerClient::setCoreAddress(const QString &listen) {
    m_coreAddress = connectAddress(listen);
}

QString ControllerClient::connectAddress(const QString &listen) {
    // The last colon splits host from port, so an IPv6 literal such as "[::]:9090" splits into
    // "[::]" and "9090". A value with no colon comes back unchanged.
    const qsizetype colon = listen.lastIndexOf(u':');
    if (colon < 0)
        return listen;
    const QString host = listen.left(colon);
    const QString port = listen.mid(colon + 1);
    if (host.isEmpty() || host == u"0.0.0.0" || host == u"*")
        return QStringLiteral("127.0.0.1:") + port;
    if (host == u"::" || host == u"[::]")
        return QStringLiteral("[::1]:") + port;
    return listen;
}

QString ControllerClient::secret() const {
    const ClashConfigPtr config = m_current();
    return config ? secretFor(*config) : CoreSecret::appSecret();
}

QCoro::Task<HttpResponse> ControllerClient::request(QByteArray verb, QString path,
                                                    std::optional<QJsonObject> body,
                                                    std::optional<QString> secret) {
    // An explicit secret is used even when it is empty, and an empty token sends no Authorization
    // header at all.
    const QString token = secret ? *secret : this->secret();
    HttpOptions options;
    if (!token.isEmpty())
        options.headers.insert(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + token);
    co_return co_await m_http.send(verb, QUrl(QStringLiteral("http://") + address() + path), body,
                                   options);
}

QCoro::Task<HttpResponse> ControllerClient::connections() {
    co_return co_await request("GET", QStringLiteral("/connections"));
}

QCoro::Task<HttpResponse> ControllerClient::closeConnection(QString id) {
    // An id is a UUID, but whatever it holds stays one path segment.
    const QString path =
        QStringLiteral("/connections/") + QString::fromLatin1(QUrl::toPercentEncoding(id));
    // With the encoding, an id "a/b" goes out as DELETE /connections/a%2Fb rather than reaching a
    // deeper path.
    co_return co_await request("DELETE", path);
}

QCoro::Task<HttpResponse> ControllerClient::closeAllConnections() {
    co_return co_await request("DELETE", QStringLiteral("/connections"));
}

QNetworkRequest ControllerClient::socketRequest(const QString &path) const {
    // Uses the same address and current-configuration secret as request, with the ws scheme; no
    // override secret can be given here.
    QNetworkRequest request(QUrl(QStringLiteral("ws://") + address() + path));
    if (const QString token = secret(); !token.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    return request;
}

QUrl ControllerClient::delayServiceUrl(const QString &path) {
    // The listen address is read at call time, so a URL made before the delay server moves keeps
    // the old address.
    return QUrl(QStringLiteral("http://") + FFIClashHelper::listenAddress() + path);
}

QCoro::Task<HttpResponse> ControllerClient::delayService(QByteArray verb, QUrl url,
                                                         std::optional<QJsonObject> body,
                                                         QStringList otherSecrets) {
    // The lambda keeps only a reference to the HTTP client, so that client must outlive every try
    // sendToDelayService makes; verb, url and body are copied in.
    HttpClient &http = m_http;
    // Named: g++ 12 mishandles temporaries among a co_await expression's arguments.
    FFIClashHelper::SecretRequest send = [&http, verb, url,
                                          body](QString secret) -> QCoro::Task<HttpResponse> {
        HttpOptions options;
        options.headers.insert(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + secret);
        std::optional<QJsonObject> json = body;
        co_return co_await http.send(verb, url, json, options);
    };
    // Each try sends the same verb, URL and body with only the bearer token changed, and the first
    // answer other than 401 ends the tries.
    co_return co_await FFIClashHelper::sendToDelayService(send, otherSecrets);
}

bool ControllerClient::logFailure(const HttpResponse &response, const QString &before,
                                  const QString &after) {
    if (response.ok())
        return true;
    // Example: a 401 with no error text logs before + "401" + after.
    const QString why =
        response.errorText.isEmpty() ? QString::number(response.status) : response.errorText;
    customDebugPrint(before + why + after);
    return false;
}
