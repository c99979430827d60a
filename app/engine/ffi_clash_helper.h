#pragma once

#include "clash/config_test_result.h"
#include "engine/delay_model.h"
#include "engine/ffi_clash.h"
#include "utils/http_client.h"

#include <QCoroTask>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

/// Loads the core library, starts the core and its delay service, and talks to the delay
/// service: latency tests and configuration checks.
class FFIClashHelper {
public:
    /// The process-wide helper; the first call loads the library.
    static FFIClashHelper *getInstance();

    /// Folder of the plug-in's resources: ORVANTA_PLUGIN_RESOURCES when set, else
    /// <executable dir>/../share/orvanta/vandlet.
    static QString resourceDirectory();
    /// resourceDirectory() + "/arm64/" or "/x64/" (only the exact text "arm64" picks arm64) +
    /// "libClashMobile.so".
    static QString libraryPath(const QString &architecture);

    /// Starts the core; documents keep its ports off the local network (kLanNeedsConsent) until
    /// the engine opens them with the user's consent.
    QCoro::Task<void> startClashServer(QString configFileName, QString workingDir);
    QCoro::Task<void> startClashDelayServer(QString configFileName, QString workingDir);

    /// One latency test through the delay service, retried; an empty map when it gave up.
    QCoro::Task<QMap<QString, DelayModel>> testProxy(QString name);
    /// The delay service's verdict on dir + "/" + fileName.
    QCoro::Task<ConfigTestResult> testConfig(QString dir, QString fileName);

    /// The delay request for one node; the name is percent-encoded as a query value.
    static QUrl delayUrl(const QString &name);

    /// "127.0.0.1:6540" once the delay service has been started.
    static QString listenAddress();
    /// Points the helper at another delay service (tests and tools).
    static void setListenAddress(const QString &address);
    /// The URL the core fetches to measure a node; must answer 204.
    static QString latencyTestUrl();
    static void setLatencyTestUrl(const QString &url);

    /// The secret the delay service asks for: the one of the document it serves, as far as
    /// this process knows (it started or reloaded the service with it, or was let in with it).
    static QString delayServiceSecret();
    static void setDelayServiceSecret(const QString &secret);
    /// Runs send with the delay service's secret; while the service refuses it (401), again
    /// with `otherSecrets` and then the app's, since a service started by another process of
    /// this installation (the app or orvanta-cli) may serve another document. The secret let
    /// in becomes delayServiceSecret().
    using SecretRequest = std::function<QCoro::Task<HttpResponse>(QString)>;
    static QCoro::Task<HttpResponse> sendToDelayService(SecretRequest send,
                                                        QStringList otherSecrets = {});

    /// Absent when the library could not be loaded.
    std::optional<FFIClash> bindings;

private:
    FFIClashHelper();
    void _init();
    QCoro::Task<QMap<QString, DelayModel>> _realTestProxy(QUrl url);

    HttpClient m_http;
};
