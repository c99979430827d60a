/*
 * Owns the process-wide link to the core library and its delay service. The singleton loads the
 * library for the device's architecture once, and the start calls run the core or the delay server
 * through it and log the returned code, error and result. The service's listen address,
 * latency-test URL and last accepted secret live in function-local statics. The accessors read and
 * write them, and every URL or request is built from them at the moment it is made. Each request
 * to the service goes through sendToDelayService, which tries it with successive secrets while the
 * service answers 401. testProxy wraps that in retry, and testConfig makes a single attempt.
 */
#include "engine/ffi_clash_helper.h"

#include "engine/loopback_http.h"

#include "engine/core_secret.h"
#include "engine/retry_utils.h"
#include "platform/custom_debug_print.h"
#include "platform/device_info.h"
#include "platform/paths.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonParseError>

namespace {
// A refusal that gives no reason of its own.
QString notAConfigText() { return QString::fromUtf8("好像不是正确的配置文件"); }

QString &listenAddressValue() {
    // This is the listen address until startClashDelayServer or setListenAddress replaces it.
    static QString address = QStringLiteral("127.0.0.1:6540");
    return address;
}

QString &latencyTestUrlValue() {
    // The target each latency test asks the service to reach; delayUrl reads it every time.
    static QString url = QStringLiteral("http://www.gstatic.com/generate_204");
    return url;
}

// Set only by startClashDelayServer, which derives the listen address from it.
QString delayServerPort = QStringLiteral("6540");

QString &delayServiceSecretValue() {
    // Empty until a secret earns a reply from the service or setDelayServiceSecret stores one;
    // sendToDelayService drops it when empty.
    static QString secret;
    return secret;
}

QString encoded(const QString &text) {
    // Only unreserved characters stay as they are: "a b&c" becomes "a%20b%26c".
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

// Builds http://<address><path>?<key>=<value> with the value percent-encoded, so &, # and + in
// it stay part of the value.
QUrl serviceUrl(const QString &path, const QString &query) {
    QUrl url(QStringLiteral("http://") + listenAddressValue() + path);
    // The query arrives already percent-encoded, and StrictMode takes it as it stands instead of
    // correcting it.
    url.setQuery(query, QUrl::StrictMode);
    return url;
}
} // namespace

FFIClashHelper *FFIClashHelper::getInstance() {
    // Created on first call and never destroyed, so the loaded library stays for the whole
    // process.
    static FFIClashHelper *instance = new FFIClashHelper();
    return instance;
}

FFIClashHelper::FFIClashHelper() {
    _init();
}

QString FFIClashHelper::resourceDirectory() {
    // A non-empty ORVANTA_PLUGIN_RESOURCES wins over the install layout next to the executable.
    const QString fromEnvironment = qEnvironmentVariable("ORVANTA_PLUGIN_RESOURCES");
    if (!fromEnvironment.isEmpty())
        return QDir::cleanPath(fromEnvironment);
    return QDir::cleanPath(Paths::executableDirectory() +
                           QStringLiteral("/../share/orvanta/vandlet"));
}

QString FFIClashHelper::libraryPath(const QString &architecture) {
    // Only the exact text "arm64" picks the arm64 build; every other architecture gets x64.
    return resourceDirectory() +
           (architecture == u"arm64" ? QStringLiteral("/arm64/") : QStringLiteral("/x64/")) +
           QStringLiteral("libClashMobile.so");
}

void FFIClashHelper::_init() {
    try {
        const QString architecture = DeviceInfo::architecture();
        customDebugPrint(QString::fromUtf8("当前是") + architecture + QString::fromUtf8("架构"));
        const QString path = libraryPath(architecture);
        customDebugPrint(QString::fromUtf8("macoslib路径") + path);
        // If the FFIClash constructor throws, bindings stays empty and the catch below logs the
        // reason.
        bindings.emplace(path);
    } catch (const std::exception &e) {
        // Start calls are skipped from now on; their log lines show "null".
        customDebugPrint(QString::fromUtf8("加载核心库失败 ") + QString::fromUtf8(e.what()));
    }
}

QCoro::Task<void> FFIClashHelper::startClashServer(QString configFileName, QString workingDir) {
    customDebugPrint(QStringLiteral("workingDir: ") + workingDir);
    customDebugPrint(QStringLiteral("configFileName: ") + configFileName);
    customDebugPrint(QStringLiteral("logFileName: clash.log"));
    // The export lookup can throw; the error is logged rather than passed to the awaiting caller.
    try {
        std::optional<CallResult> result;
        // Without bindings nothing is started, and all three lines below log "null".
        if (bindings)
            result = bindings->_startClash(workingDir, configFileName, QStringLiteral("clash.log"),
                                           FFIClash::kLanNeedsConsent);
        const QString null = QStringLiteral("null");
        customDebugPrint(QString::fromUtf8("clash server启动结果code : ") +
                         (result ? QString::number(result->code()) : null));
        customDebugPrint(QString::fromUtf8("clash server启动错误信息 : ") +
                         (result ? result->errorMessage() : null));
        customDebugPrint(QString::fromUtf8("clash server启动结果 : ") +
                         (result ? result->result() : null));
    } catch (const std::exception &e) {
        customDebugPrint(QString::fromUtf8("调用报错") + QString::fromUtf8(e.what()));
    }
    co_return;
}

QCoro::Task<void> FFIClashHelper::startClashDelayServer(QString configFileName,
                                                        QString workingDir) {
    // Each start resets the port and listen address to the fixed value, discarding any earlier
    // setListenAddress.
    delayServerPort = QStringLiteral("6540");
    listenAddressValue() = QStringLiteral("127.0.0.1:") + delayServerPort;
    customDebugPrint(QString::fromUtf8("设置端口为6540"));
    customDebugPrint(QString::fromUtf8("设置监听地址为") + listenAddressValue());
    customDebugPrint(QStringLiteral("workingDir: ") + workingDir);
    customDebugPrint(QStringLiteral("configFileName: ") + configFileName);
    customDebugPrint(QStringLiteral("logFileName: clash-delay.log"));
    try {
        std::optional<CallResult> result;
        if (bindings)
            result = bindings->_startDelayServer(workingDir, configFileName,
                                                 QStringLiteral("clash-delay.log"),
                                                 listenAddressValue());
        const QString null = QStringLiteral("null");
        customDebugPrint(QString::fromUtf8("clash delay server启动结果code : ") +
                         (result ? QString::number(result->code()) : null));
        customDebugPrint(QString::fromUtf8("clash delay server启动错误信息 : ") +
                         (result ? result->errorMessage() : null));
        customDebugPrint(QString::fromUtf8("clash delay server启动结果 : ") +
                         (result ? result->result() : null));
    } catch (const std::exception &e) {
        customDebugPrint(QString::fromUtf8("调用报错") + QString::fromUtf8(e.what()));
    }
    co_return;
}

QString FFIClashHelper::listenAddress() {
    return listenAddressValue();
}

void FFIClashHelper::setListenAddress(const QString &address) {
    // Affects only URLs and requests built afterwards.
    listenAddressValue() = address;
}

QString FFIClashHelper::latencyTestUrl() {
    return latencyTestUrlValue();
}

void FFIClashHelper::setLatencyTestUrl(const QString &url) {
    latencyTestUrlValue() = url;
}

QString FFIClashHelper::delayServiceSecret() {
    return delayServiceSecretValue();
}

void FFIClashHelper::setDelayServiceSecret(const QString &secret) {
    delayServiceSecretValue() = secret;
}

QCoro::Task<HttpResponse> FFIClashHelper::sendToDelayService(SecretRequest send,
                                                             QStringList otherSecrets) {
    // Tries go in this order: the last accepted secret, then the caller's, then the app's. Empty
    // entries are dropped and duplicates keep their first place. Example: last "s1", others
    // {"s1","s2"} and app "a" give s1, s2, a.
    QStringList secrets{delayServiceSecretValue()};
    secrets += otherSecrets;
    secrets += CoreSecret::appSecret();
    secrets.removeAll(QString());
    secrets.removeDuplicates();
    HttpResponse response;
    for (const QString &secret : std::as_const(secrets)) {
        response = co_await send(secret);
        // Any answer other than 401 ends the tries, including a request that got no reply at all.
        // Only a real reply makes its secret the one tried first next time. If every secret is
        // refused, the last 401 is returned.
        if (response.status != 401) {
            if (response.replied)
                delayServiceSecretValue() = secret;
            break;
        }
    }
    co_return response;
}

QUrl FFIClashHelper::delayUrl(const QString &name) {
    return serviceUrl(QStringLiteral("/delay"), QStringLiteral("name=") + encoded(name) +
                                                    QStringLiteral("&timeout=3s&url=") +
                                                    encoded(latencyTestUrlValue()));
}

QCoro::Task<QMap<QString, DelayModel>> FFIClashHelper::testProxy(QString name) {
    co_return co_await _realTestProxy(delayUrl(name));
}

QCoro::Task<QMap<QString, DelayModel>> FFIClashHelper::_realTestProxy(QUrl url) {
    // Each failed attempt throws so that retry can run it again; retry gets the URL as its label.
    std::function<QCoro::Task<QMap<QString, DelayModel>>()> attempt =
        [url]() -> QCoro::Task<QMap<QString, DelayModel>> {
        // The service answers within the test's own 3 s time-out; more means it is stuck.
        // Named: g++ 12 mishandles temporaries among a co_await expression's arguments.
        SecretRequest get = [url](QString secret) -> QCoro::Task<HttpResponse> {
            const std::chrono::milliseconds timeout = std::chrono::seconds(10);
            co_return co_await LoopbackHttp::get(url, timeout, secret);
        };
        const QStringList noOtherSecrets;
        const HttpResponse response = co_await sendToDelayService(get, noOtherSecrets);
        // No reply throws the transport's error text; a non-2xx reply throws a fixed message.
        if (!response.ok()) {
            if (!response.replied)
                throw std::runtime_error(response.errorText.toStdString());
            throw std::runtime_error("测速失败,等待重试");
        }
        QMap<QString, DelayModel> results;
        // A body that is not JSON, or that lacks a "data" object, yields an empty map without
        // throwing.
        const QJsonObject data =
            QJsonDocument::fromJson(response.body).object().value(u"data").toObject();
        for (auto it = data.constBegin(); it != data.constEnd(); ++it) {
            // One bad entry throws and discards the whole attempt, including results already read.
            if (!it.value().isObject())
                throw std::invalid_argument("DelayModel: entry is not an object");
            const DelayModel model = DelayModel::fromJson(it.value().toObject());
            customDebugPrint(
                QString::fromUtf8("测速结果：") + it.key() + QStringLiteral("  ") +
                (model.delay ? QString::number(*model.delay) : QStringLiteral("null")) +
                QStringLiteral("ms"));
            results.insert(it.key(), model);
        }
        co_return results;
    };
    const auto result = co_await retry<QMap<QString, DelayModel>>(url.toString(), attempt);
    // When retry gives no value, the caller gets an empty map rather than an error.
    co_return result.value_or(QMap<QString, DelayModel>{});
}

QCoro::Task<ConfigTestResult> FFIClashHelper::testConfig(QString dir, QString fileName) {
    const QString path = dir + u'/' + fileName;
    // The file path is sent twice, in the query and in the PUT body.
    const QUrl url =
        serviceUrl(QStringLiteral("/check-config"), QStringLiteral("path=") + encoded(path));
    HttpClient &http = m_http;
    const QJsonObject body = jsonMember("path", path);
    SecretRequest check = [&http, url, body](QString secret) -> QCoro::Task<HttpResponse> {
        HttpOptions options;
        options.headers.insert(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + secret);
        const QByteArray put("PUT");
        std::optional<QJsonObject> json = body;
        co_return co_await http.send(put, url, json, options);
    };
    const QStringList noOtherSecrets;
    const HttpResponse response = co_await sendToDelayService(check, noOtherSecrets);
    customDebugPrint(QStringLiteral("result:") + QString::fromUtf8(response.body));
    ConfigTestResult result;
    if (response.ok()) {
        // Only 200 and 204 count as passing: a 202 is a reply, yet it is a failure with the fixed
        // refusal text.
        result.success = response.status == 200 || response.status == 204;
        result.responded = true;
        // A failure always says why: callers take an empty error for success.
        if (!result.success)
            result.error = notAConfigText();
        co_return result;
    }
    // A non-2xx reply carries the core's reason in an "error" member of a JSON object. That
    // reason, or the fixed refusal text when it is empty, becomes the error.
    if (response.replied) {
        customDebugPrint(QStringLiteral("testConfig error:") + QString::fromUtf8(response.body));
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(response.body, &parseError);
        if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
            customDebugPrint(QStringLiteral("testConfig error:") +
                             (parseError.error != QJsonParseError::NoError
                                  ? parseError.errorString()
                                  : QStringLiteral("not a JSON object")));
            // responded stays false here, since the reply could not be read.
            result.error = QString::fromUtf8("解析返回数据出错");
            co_return result;
        }
        result.responded = true;
        const QString error = document.object().value(u"error").toString();
        result.error = error.isEmpty() ? notAConfigText() : error;
        co_return result;
    }
    customDebugPrint(QStringLiteral("testConfig error:") + response.errorText);
    // With no reply at all, responded stays false and the error is the network text.
    result.error = QString::fromUtf8("网络出错");
    co_return result;
}
