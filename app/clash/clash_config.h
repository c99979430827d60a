#pragma once

#include "clash/config_test_result.h"
#include "clash/node/proxy.h"
#include "clash/ordered_map.h"
#include "clash/proxy_group.h"
#include "clash/proxy_provider.h"
#include "clash/rule.h"
#include "clash/subscription_extension.h"
#include "clash/subscription_info.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace YAML {
class Node;
}

/// A record that cannot exist: empty or unknown source path.
class ClashConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Request options of a subscription fetch; only the headers are used.
struct LoadOptions {
    QMap<QString, QString> headers;
};

/// One configuration the user added: where its document comes from, its name,
/// free-form options, the local copy the core runs, and the parsed content.
///
/// The content collections are created with the record and only ever cleared and
/// refilled in place: views and the engine hold references to them.
class ClashConfig : public std::enable_shared_from_this<ClashConfig> {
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

    /// The saved form: {"name", "sourcePath", "extension"} in this order, then "subscription"
    /// when the server told anything about it (readers that predate it skip the member).
    QString stringForSave() const;

    /// Path of the local copy: the core's working directory + "/" + fileName.
    QCoro::Task<QString> getLocalPath();

    /// Where the core's working directory is; the engine installs its own.
    /// The default is the app-support directory + "/clash", created when missing.
    using WorkingDirectoryFunction = std::function<QCoro::Task<QString>()>;
    static void setWorkingDirectoryFunction(WorkingDirectoryFunction function);
    static QCoro::Task<QString> workingDirectory();

    /// The core's check of a file in the working directory (dir, file name); the engine
    /// installs its own. Without one there is no verdict (`noCheck`): reading alone decides.
    /// An installed check that gives no verdict refuses the document.
    using ConfigCheckFunction = std::function<QCoro::Task<ConfigTestResult>(QString, QString)>;
    static void setConfigCheckFunction(ConfigCheckFunction function);

    /// Told when a background refresh replaced a record's local copy; the engine installs one
    /// that switches to the record when it is the one running.
    using RefreshedFunction = std::function<QCoro::Task<void>(std::shared_ptr<ClashConfig>)>;
    static void setRefreshedFunction(RefreshedFunction function);

    /// Replaces emoji by marked names, parses the text as YAML and reads it. The parsed tree
    /// is freed once read; yamlMap keeps only the document's top-level values.
    /// Throws ConfigReadError with the reason; the content may be half refilled then.
    void parseDocument(std::string_view text);
    /// Rebuilds the content from a parsed document (a mapping, or null for an empty one).
    /// Throws ConfigReadError on a wrong shape.
    void read(const YAML::Node &document);

    /// Obtains the document (local copy, subscription, asset or file), keeps the local copy,
    /// reads it and has the core check it. No text means success; a text is the failure.
    /// With ref the source is read again; a subscription with a local copy answers from the
    /// copy at once and refreshes it in the background.
    QCoro::Task<std::optional<QString>> loadConfig(std::optional<LoadOptions> options = {},
                                                   bool ref = false);
    /// Reads the source again and waits for it: a subscription is fetched now, never answered
    /// from the local copy. The new text replaces the copy and this record's content only when
    /// it reads and the core accepts it; otherwise the copy stays and the reason is the result.
    QCoro::Task<std::optional<QString>> fetchConfig(std::optional<LoadOptions> options = {});
    /// The core's verdict on the local copy.
    QCoro::Task<ConfigTestResult> testConfig();

    /// A subscription that sends nothing for this long is given up (a load error).
    static std::chrono::milliseconds fetchInactivityTimeout();
    static void setFetchInactivityTimeout(std::chrono::milliseconds timeout);

    QString extension;
    QString name;
    /// Usage, plan end and refresh interval from the subscription's last reply, and the time
    /// of the last fetch that replaced the local copy. Empty for other sources.
    SubscriptionInfo subscription;
    QString sourcePath;
    /// MD5 of sourcePath + ".yaml": the local copy's file name.
    QString fileName;
    std::optional<QString> localFile;
    /// The top-level mapping of the document read last, null before a read or for an empty
    /// document. Only its text values are kept as written ("secret", "mode", ...); a list or
    /// mapping stands there empty: its content lives on only in the records built from it,
    /// since the tree of a large subscription takes over ten times the memory of the records.
    std::shared_ptr<const YAML::Node> yamlMap;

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

    /// Hands memory freed after parsing a document (here, in the core's check or in a reload
    /// of the core, which runs in this process) back to the system.
    static void releaseFreedMemory();

private:
    void _doInit();
    QCoro::Task<QByteArray> _loadConfigContentFromHttp(std::optional<LoadOptions> options);
    /// The header fields of a reply just fetched; lastUpdate is set once its text is in use.
    void takeReplyHeaders(const QList<QPair<QByteArray, QByteArray>> &headers);
    void markUpdated();
    QCoro::Task<void> _loadConfigContentFromHttpFinished(QByteArray text);
    /// Fetches the subscription again and, when it changed and passes, replaces the copy.
    QCoro::Task<void> _refreshInBackground(std::optional<LoadOptions> options);
    /// Reads text into this record and checks checkFileName (the local copy when empty).
    QCoro::Task<std::optional<QString>> _loadFromYaml(QByteArray text, QString checkFileName = {});
    /// loadConfig's work; with awaitFetch a subscription is fetched even when a copy exists.
    QCoro::Task<std::optional<QString>> _loadConfig(std::optional<LoadOptions> options, bool ref,
                                                    bool awaitFetch);
    /// _loadConfig with its failures logged and turned into "loadConfig error:" texts.
    QCoro::Task<std::optional<QString>>
    _loadReportingFailures(std::optional<LoadOptions> options, bool ref, bool awaitFetch);
    /// Where a new text waits for the core's verdict before it replaces the local copy.
    QString pendingFileName() const;
    /// The installed check's verdict on dir + "/" + fileName.
    static QCoro::Task<ConfigTestResult> checkFile(QString dir, QString fileName);
    static QCoro::Task<void> notifyRefreshed(std::shared_ptr<ClashConfig> config);
};

using ClashConfigPtr = std::shared_ptr<ClashConfig>;
