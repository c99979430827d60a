#pragma once

// A running engine for the screen controllers without the real core: the store is the
// process-wide one (as the pages use it), subscriptions come from an in-test HTTP origin and
// configuration checks and latency tests from a fake delay service.

#include "clash/proxy_storage.h"
#include "engine/clash_engine.h"
#include "engine/ffi_clash_helper.h"
#include "platform/binary_messenger.h"
#include "platform/method_channel.h"
#include "shell/frame/navigator.h"
#include "shell/frame/toast.h"
#include "shell/localisation/s.h"
#include "utils/tests/test_support.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUrlQuery>

/// A subscription with a select group, a url-test group, a provider-only group, a provider and
/// three rules; "%ORIGIN%" stands for the origin's address.
inline const QByteArray kSampleDocument =
    "proxies:\n"
    "  - {name: \"🇭🇰 HK 01\", type: socks5, server: 127.0.0.1, port: 1080}\n"
    "  - {name: JP 01, type: socks5, server: 127.0.0.1, port: 1081}\n"
    "  - {name: US 01, type: http, server: 127.0.0.1, port: 1082}\n"
    "proxy-providers:\n"
    "  extra:\n"
    "    type: http\n"
    "    url: http://%ORIGIN%/provider\n"
    "    path: ./providers/extra.yaml\n"
    "    interval: 3600\n"
    "proxy-groups:\n"
    "  - {name: Proxy, type: select, proxies: [Auto, \"🇭🇰 HK 01\", JP 01, JP 01, Missing]}\n"
    "  - {name: Auto, type: url-test, proxies: [JP 01, US 01], url: http://x/204, interval: 300}\n"
    "  - {name: FromProvider, type: select, use: [extra]}\n"
    "rules:\n"
    "  - DOMAIN-SUFFIX,example.com,Proxy\n"
    "  - IP-CIDR,10.0.0.0/8,DIRECT,no-resolve\n"
    "  - MATCH,Proxy\n";

inline const QByteArray kProviderDocument =
    "proxies:\n"
    "  - {name: P1, type: socks5, server: 127.0.0.1, port: 2001}\n"
    "  - {name: P2, type: socks5, server: 127.0.0.1, port: 2002}\n";

struct ScreenFixture {
    QTemporaryDir emptyResources;
    FakeHttpService origin;
    FakeHttpService delayService;
    BinaryMessenger messenger;
    std::unique_ptr<MethodChannel> plugin;
    std::unique_ptr<ClashEngine> engine;
    /// Origin path → document; other paths answer 404.
    QMap<QString, QByteArray> documents;
    /// The check service's answer: empty passes, else rejected with this error.
    QString rejectWith;
    /// Node name → delay the service reports (absent: no entry).
    QMap<QString, double> delays;

    /// Call once, from initTestCase.
    void setUp() {
        // The store lives in the test's own XDG tree: start each run from an empty one.
        const QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
        if (dataHome.contains(u"test-home"))
            QDir(dataHome).removeRecursively();
        qputenv("ORVANTA_PLUGIN_RESOURCES", emptyResources.path().toUtf8());
        S::load(QLocale(QLocale::English));
        origin.start();
        delayService.start();
        origin.handler = [this](const RecordedRequest &request) {
            if (!documents.contains(request.path))
                return FakeReply{404, "missing", "text/plain"};
            QByteArray body = documents.value(request.path);
            body.replace("%ORIGIN%", origin.address().toUtf8());
            return FakeReply{200, body, "text/plain"};
        };
        delayService.handler = [this](const RecordedRequest &request) {
            if (request.path == u"/check-config") {
                if (rejectWith.isEmpty())
                    return FakeReply{200, "{}"};
                return FakeReply{400, QJsonDocument(QJsonObject{{"error", rejectWith}}).toJson()};
            }
            const QString name =
                request.query.queryItemValue(QStringLiteral("name"), QUrl::FullyDecoded);
            QJsonObject data;
            if (delays.contains(name))
                data.insert(name, QJsonObject{{"delay", delays.value(name)}});
            return FakeReply{200, QJsonDocument(QJsonObject{{"data", data}}).toJson()};
        };
        FFIClashHelper::setListenAddress(delayService.address());
        documents.insert(QStringLiteral("/provider"), kProviderDocument);
        plugin = std::make_unique<MethodChannel>("vandlet", &messenger, ChannelSide::Plugin);
        plugin->setMethodCallHandler(
            [](const MethodCall &, MethodResult result) { result.success(0); });
        engine = std::make_unique<ClashEngine>(ProxyStorage::getInstance(), &messenger,
                                               FFIClashHelper::getInstance());
        ClashEngine::setInstance(engine.get());
    }

    /// A subscription URL on the origin serving document.
    QString serve(const QString &path, const QByteArray &document = kSampleDocument) {
        documents.insert(path, document);
        return origin.url(path);
    }

    /// A loaded configuration, stored, and run by the engine.
    ClashConfigPtr run(const QString &url, const QString &name = QStringLiteral("Sample")) {
        auto config = ClashConfig::create(url, {}, name);
        if (auto error = runTask(config->loadConfig()))
            throw std::runtime_error(error->toStdString());
        runTask(ProxyStorage::getInstance()->addOrUpdateClashConfig(config));
        runTask(engine->switchConfig(config));
        return config;
    }

    /// Forgets every stored configuration and resets the mode and the open pages.
    void reset() {
        auto *store = ProxyStorage::getInstance();
        for (const ClashConfigPtr &config : runTask(store->getClashConfigs()))
            runTask(store->delClashConfig(config->sourcePath));
        runTask(store->saveMode(QStringLiteral("Rule")));
        engine->currentConfig = nullptr;
        Navigator::instance()->popToHome();
        Toast::instance()->dismiss();
        rejectWith.clear();
        delays.clear();
    }
};
