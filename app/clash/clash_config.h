#pragma once

#include "clash/node/proxy.h"
#include "clash/ordered_map.h"
#include "clash/proxy_group.h"
#include "clash/proxy_provider.h"
#include "clash/rule.h"
#include "clash/subscription_extension.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <yaml-cpp/yaml.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>

/// A record that cannot exist: empty or unknown source path.
class ClashConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// One configuration the user added: where its document comes from, its name,
/// free-form options, the local copy the core runs, and the parsed content.
///
/// The content collections are created with the record and only ever cleared and
/// refilled in place: views and the engine hold references to them.
class ClashConfig {
public:
    /// Throws ClashConfigError ("sourcePath 必需", "无效的 sourcePath").
    explicit ClashConfig(const QString &sourcePath, const QString &extension = {},
                         const QString &name = {});
    static std::shared_ptr<ClashConfig> create(const QString &sourcePath,
                                               const QString &extension = {},
                                               const QString &name = {});
    /// A local file; "file://" is added unless present.
    static std::shared_ptr<ClashConfig> fromFile(const QString &path,
                                                 const std::optional<QString> &name = {});
    /// A document packaged with the app; "assets://" is added unless present.
    static std::shared_ptr<ClashConfig> fromAsset(const QString &key);
    /// From the saved JSON object; absent members become the text "null".
    static std::shared_ptr<ClashConfig> formMap(const QJsonObject &map);

    bool fromAsset() const { return sourcePath.startsWith(u"assets://"); }
    bool fromHttp() const { return sourcePath.startsWith(u"http"); }
    bool fromFile() const { return sourcePath.startsWith(u"file://"); }

    /// The saved form: {"name", "sourcePath", "extension"} in this order.
    QString stringForSave() const;

    /// Path of the local copy: the core's working directory + "/" + fileName.
    QCoro::Task<QString> getLocalPath();

    /// Where the core's working directory is; the engine installs its own.
    /// The default is the app-support directory + "/clash", created when missing.
    using WorkingDirectoryFunction = std::function<QCoro::Task<QString>()>;
    static void setWorkingDirectoryFunction(WorkingDirectoryFunction function);
    static QCoro::Task<QString> workingDirectory();

    /// Replaces emoji by marked names, parses the text as YAML and reads it.
    /// Throws ConfigReadError with the reason; the content may be half refilled then.
    void parseDocument(std::string_view text);
    /// Rebuilds the content from yamlMap. Throws ConfigReadError on a wrong shape.
    void read();

    QString extension;
    QString name;
    QString sourcePath;
    /// MD5 of sourcePath + ".yaml": the local copy's file name.
    QString fileName;
    std::optional<QString> localFile;
    std::optional<YAML::Node> yamlMap;

    OrderedMap<ProxyProviderPtr> proxyProviders;
    /// Decoded group name → group.
    OrderedMap<ProxyGroupPtr> proxyGroupMap;
    QList<ProxyGroupPtr> proxyGroups;
    QList<ProxyPtr> proxies;
    /// Decoded node name → node.
    OrderedMap<ProxyPtr> proxyMap;
    QList<SubscriptionExtension> subscriptionExtensions;
    QList<Rule> rules;
    OrderedMap<SubRule> subRules;
    QString externalController = QStringLiteral("127.0.0.1:9090");
    /// Decoded policy of the MATCH rule.
    QString matchGroupName;
    std::optional<int> port;

    /// Documents larger than this are refused before parsing.
    static constexpr size_t kMaxDocumentBytes = 20 * 1024 * 1024;

private:
    void _doInit();
};

using ClashConfigPtr = std::shared_ptr<ClashConfig>;
