// Loading of configuration records: the local copy, subscription fetches with their
// background refresh, the core's check, and the node lists of proxy providers.

#include "clash/clash_config.h"

#include "clash/config_read_error.h"
#include "clash/working_copy.h"
#include "platform/background_task.h"
#include "platform/custom_debug_print.h"
#include "utils/http_client.h"
#include "utils/log_redaction.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <typeinfo>

#include <yaml-cpp/yaml.h>

namespace {
std::chrono::milliseconds &inactivityTimeout() {
    // Generous: slow subscription services take tens of seconds to start answering.
    static std::chrono::milliseconds timeout{60000};
    return timeout;
}

HttpClient &loadingClient() {
    // Never destroyed: it may still be in use by a background refresh at exit.
    static HttpClient *client = new HttpClient();
    return *client;
}

QByteArray readWhole(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString() + ": " +
                                 file.errorString().toStdString());
    return file.readAll();
}

// A copy holds the subscription's proxy passwords: readable by the owner only, and on disk
// before it is renamed into place.
void writeWhole(const QString &path, const QByteArray &text) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate,
                   QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        file.write(text) != text.size() || !file.flush() || ::fsync(file.handle()) != 0)
        throw std::runtime_error("cannot write " + path.toStdString() + ": " +
                                 file.errorString().toStdString());
}

// Replaces target by source in one step, so the core never sees a half-written copy.
void replaceFile(const QString &source, const QString &target) {
    if (std::rename(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) !=
        0)
        throw std::runtime_error("cannot replace " + target.toStdString());
}

// Provider files live in the working directory; a path that leaves it is refused.
bool leavesWorkingDirectory(const QString &path) {
    if (QDir::isAbsolutePath(path) || path.startsWith(u'~'))
        return true;
    const QStringList pieces = QString(path).replace(u'\\', u'/').split(u'/');
    return pieces.contains(QStringLiteral(".."));
}

// Reads `text` into config and gives the text the core is to run: with the app's secret when
// the document sets none. Throws ConfigReadError for a document that cannot be read, or that
// cannot be given the secret (a layout the appended key does not join).
QByteArray readForCore(ClashConfig &config, const QByteArray &text) {
    const auto parse = [&config](const QByteArray &document) {
        config.parseDocument(std::string_view(document.constData(), size_t(document.size())));
    };
    const QString appSecret = WorkingCopy::appSecret();
    if (appSecret.isEmpty()) {
        parse(text);
        return text;
    }
    const QByteArray withSecret = WorkingCopy::withSecret(text, appSecret);
    bool read = false;
    try {
        parse(withSecret);
        read = true;
    } catch (const ConfigReadError &) {
    }
    if (read) {
        const QString secret = WorkingCopy::documentSecret(config);
        if (secret == appSecret)
            return withSecret;
        // The document's own secret comes first and is the one the core asks for.
        if (!secret.isEmpty())
            return text;
    }
    parse(text);
    if (WorkingCopy::documentSecret(config).isEmpty())
        throw ConfigReadError("the app cannot add the controller's secret to this document: "
                              "give it a top-level \"secret\" of its own");
    return text;
}

std::optional<QString> verdictError(const ConfigTestResult &verdict, bool hasGroups) {
    if (verdict.success)
        return std::nullopt;
    if (verdict.responded)
        return verdict.error.isEmpty() ? QStringLiteral("error config") : verdict.error;
    if (verdict.noCheck)
        return hasGroups ? std::nullopt : std::optional(QStringLiteral("error config"));
    // The check was asked for and could not run: nothing vouches for the document.
    return QStringLiteral("could not check the configuration: ") +
           (verdict.error.isEmpty() ? QStringLiteral("the check service did not answer")
                                    : verdict.error);
}
} // namespace

std::chrono::milliseconds ClashConfig::fetchInactivityTimeout() {
    return inactivityTimeout();
}

void ClashConfig::setFetchInactivityTimeout(std::chrono::milliseconds timeout) {
    inactivityTimeout() = timeout;
}

QString ClashConfig::pendingFileName() const {
    return fileName.chopped(5) + QStringLiteral(".pending.yaml");
}

QCoro::Task<std::optional<QString>> ClashConfig::loadConfig(std::optional<LoadOptions> options,
                                                            bool ref) {
    if (yamlMap && yamlMap->size() > 0 && !ref)
        co_return std::nullopt;
    co_return co_await _loadReportingFailures(std::move(options), ref, false);
}

QCoro::Task<std::optional<QString>> ClashConfig::fetchConfig(std::optional<LoadOptions> options) {
    co_return co_await _loadReportingFailures(std::move(options), true, true);
}

QCoro::Task<std::optional<QString>>
ClashConfig::_loadReportingFailures(std::optional<LoadOptions> options, bool ref, bool awaitFetch) {
    // Keeps the record alive while the load waits, when it is shared.
    const std::shared_ptr<ClashConfig> keepAlive = weak_from_this().lock();
    QString failure;
    QString kind;
    try {
        co_return co_await _loadConfig(std::move(options), ref, awaitFetch);
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
        kind = QString::fromLatin1(typeid(e).name());
    } catch (...) {
        failure = QStringLiteral("Exception");
        kind = QStringLiteral("unknown");
    }
    if (failure.isEmpty())
        failure = QStringLiteral("Exception");
    customDebugPrint(QStringLiteral("loadConfig error:") + failure);
    customDebugPrint(QString::fromUtf8("错误堆栈信息:\n") + kind);
    co_return QStringLiteral("loadConfig error:") + failure;
}

QCoro::Task<std::optional<QString>> ClashConfig::_loadConfig(std::optional<LoadOptions> options,
                                                             bool ref, bool awaitFetch) {
    const QString path = co_await getLocalPath();
    const bool copyExists = QFile::exists(path);
    const QByteArray current = (!ref && copyExists) ? readWhole(path) : QByteArray();
    if (!current.isEmpty())
        co_return co_await _loadFromYaml(current);

    customDebugPrint(QStringLiteral("sourcePath:") + LogRedaction::url(sourcePath));
    customDebugPrint(
        QStringLiteral("header:") +
        LogRedaction::headers(options ? std::optional(options->headers) : std::nullopt));
    QByteArray text;
    if (fromHttp()) {
        if (copyExists && !awaitFetch) {
            const QByteArray local = readWhole(path);
            if (const auto self = weak_from_this().lock())
                BackgroundTask::start(self->_refreshInBackground(options),
                                      QStringLiteral("subscription refresh of ") +
                                          LogRedaction::url(sourcePath));
            co_return co_await _loadFromYaml(local);
        }
        text = co_await _loadConfigContentFromHttp(options);
    }
    if (fromAsset()) {
        const QString key = sourcePath.mid(int(qstrlen("assets://")));
        QFile asset(QStringLiteral(":/assets/") + key);
        if (!asset.open(QIODevice::ReadOnly))
            throw std::runtime_error("asset not found: " + key.toStdString());
        text = asset.readAll();
    }
    if (fromFile()) {
        const QString file = sourcePath.mid(int(qstrlen("file://")));
        if (!QFile::exists(file))
            throw std::runtime_error("Exception");
        text = readWhole(file);
    }
    if (text.isEmpty())
        throw std::runtime_error("Exception");

    // The new text replaces the local copy only once it has been read and the core accepted
    // it: a page of HTML or a broken document must not become the copy every later load uses.
    const QString dir = co_await workingDirectory();
    const QString pending = dir + u'/' + pendingFileName();
    // A record already in use keeps its content until the new text has passed: it is judged
    // in a scratch record first.
    const bool judgeApart = awaitFetch && yamlMap != nullptr;
    std::optional<QString> error;
    try {
        if (judgeApart) {
            const auto scratch = ClashConfig::create(sourcePath, extension, name);
            error = co_await scratch->_loadFromYaml(text, pendingFileName());
        } else
            error = co_await _loadFromYaml(text, pendingFileName());
    } catch (...) {
        QFile::remove(pending);
        throw;
    }
    if (error) {
        QFile::remove(pending);
        co_return error;
    }
    replaceFile(pending, path);
    if (judgeApart)
        readForCore(*this, text);
    if (fromHttp())
        markUpdated();
    co_return std::nullopt;
}

QCoro::Task<QByteArray>
ClashConfig::_loadConfigContentFromHttp(std::optional<LoadOptions> options) {
    HttpOptions request;
    if (options)
        request.headers = options->headers;
    request.inactivityTimeout = inactivityTimeout();
    const HttpResponse response =
        co_await loadingClient().sendChecked("GET", QUrl(sourcePath), std::nullopt, request);
    takeReplyHeaders(response.headers);
    co_return response.body;
}

QCoro::Task<void> ClashConfig::_loadConfigContentFromHttpFinished(QByteArray text) {
    const std::shared_ptr<ClashConfig> self = shared_from_this();
    if (text.isEmpty())
        co_return;
    const QString path = co_await getLocalPath();
    if (QFile::exists(path)) {
        const QByteArray copy = readWhole(path);
        if (copy == text || copy == WorkingCopy::withSecret(text, WorkingCopy::appSecret())) {
            markUpdated();
            co_return;
        }
    }
    // The fetched text is judged in a scratch record and a file of its own, so a rejected
    // refresh leaves both this record and the running copy as they were.
    const QString dir = co_await workingDirectory();
    const QString pending = dir + u'/' + pendingFileName();
    std::optional<QString> error;
    try {
        auto scratch = ClashConfig::create(sourcePath, extension, name);
        error = co_await scratch->_loadFromYaml(text, pendingFileName());
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
    }
    if (error) {
        QFile::remove(pending);
        customDebugPrint(QStringLiteral("refresh of ") + LogRedaction::url(sourcePath) +
                         QStringLiteral(" kept the local copy: ") + *error);
        co_return;
    }
    replaceFile(pending, path);
    readForCore(*this, text);
    markUpdated();
    co_await notifyRefreshed(self);
}

QCoro::Task<std::optional<QString>> ClashConfig::_loadFromYaml(QByteArray text,
                                                               QString checkFileName) {
    const QByteArray forCore = readForCore(*this, text);
    const QString dir = co_await workingDirectory();
    if (!checkFileName.isEmpty()) {
        writeWhole(dir + u'/' + checkFileName, forCore);
    } else if (forCore != text) {
        // A copy kept from before the app gave documents its secret: the core must not run it
        // without one.
        const QString pending = dir + u'/' + pendingFileName();
        writeWhole(pending, forCore);
        replaceFile(pending, dir + u'/' + fileName);
    }
    const ConfigTestResult verdict =
        co_await checkFile(dir, checkFileName.isEmpty() ? fileName : checkFileName);
    co_return verdictError(verdict, !proxyGroups.isEmpty());
}

QCoro::Task<ConfigTestResult> ClashConfig::testConfig() {
    const QString dir = co_await workingDirectory();
    co_return co_await checkFile(dir, fileName);
}

QCoro::Task<void> ClashConfig::_refreshInBackground(std::optional<LoadOptions> options) {
    const std::shared_ptr<ClashConfig> config = shared_from_this();
    HttpOptions request;
    if (options)
        request.headers = options->headers;
    request.inactivityTimeout = inactivityTimeout();
    const HttpResponse response = co_await loadingClient().sendChecked(
        "GET", QUrl(config->sourcePath), std::nullopt, request);
    config->takeReplyHeaders(response.headers);
    co_await config->_loadConfigContentFromHttpFinished(response.body);
}

// ---- provider node lists ----

QString ProxyProvider::defaultPathFor(const QString &url) {
    // The core's naming: a URL, never a name, becomes part of the path.
    const QByteArray digest = QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Sha256);
    return QStringLiteral("proxies/") + QString::fromLatin1(digest.left(8).toHex()) +
           QStringLiteral(".yaml");
}

std::optional<ProxyProvider::FileStamp> ProxyProvider::stampOf(const QString &path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return FileStamp{path, quint64(info.st_ino), qint64(info.st_size),
                     qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

bool ProxyProvider::readFile(const QString &path) {
    try {
        if (QFileInfo(path).size() > qint64(ClashConfig::kMaxDocumentBytes))
            throw std::runtime_error("larger than " +
                                     std::to_string(ClashConfig::kMaxDocumentBytes) + " bytes");
        const QByteArray text = readWhole(path);
        // Read as it stands: no local copy of its own, which would freeze the first list.
        auto record = ClashConfig::fromFile(path);
        record->parseDocument(std::string_view(text.constData(), size_t(text.size())));
        if (record->proxies.isEmpty())
            return false;
        proxies = record->proxies;
        return true;
    } catch (const std::exception &e) {
        customDebugPrint(QStringLiteral("loadProxies error:") + QString::fromUtf8(e.what()));
        return false;
    }
}

QCoro::Task<QList<ProxyPtr>> ProxyProvider::loadProxies() {
    const QString relative = !path.isEmpty() ? path
                             : type == ProxyProviderType::http && url.startsWith(u"http")
                                 ? defaultPathFor(url)
                                 : QString();
    if (!relative.isEmpty()) {
        if (leavesWorkingDirectory(relative)) {
            customDebugPrint(QStringLiteral("proxy provider ") + name +
                             QStringLiteral(": path leaves the working directory, refused: ") +
                             relative);
        } else {
            const QString dir = co_await ClashConfig::workingDirectory();
            const QString full =
                relative.startsWith(u"./") ? dir + relative.mid(1) : dir + u'/' + relative;
            // A file that looks as it did at the last read is not read again.
            const std::optional<FileStamp> stamp = stampOf(full);
            if (stamp && stamp != m_lastRead) {
                customDebugPrint(QStringLiteral("filePath:") + full);
                m_lastRead = stamp;
                if (readFile(full)) {
                    customDebugPrint(
                        QString::fromUtf8("从proxyprovider文件加载 proxy 文件路径为：") + full);
                    co_return QList<ProxyPtr>(proxies);
                }
            }
        }
    }
    if (!proxies.isEmpty())
        co_return QList<ProxyPtr>(proxies);
    if (type == ProxyProviderType::http && url.startsWith(u"http")) {
        try {
            auto record = ClashConfig::create(url);
            co_await record->loadConfig(std::nullopt, true);
            proxies = record->proxies;
        } catch (const std::exception &e) {
            customDebugPrint(QStringLiteral("loadProxies error:") + QString::fromUtf8(e.what()));
        }
    }
    co_return QList<ProxyPtr>(proxies);
}

QCoro::Task<QList<ProxyPtr>> ProxyGroup::proxiesFromProviders() {
    QList<ProxyPtr> all;
    const QList<ProxyProviderPtr> list = providers;
    for (const ProxyProviderPtr &provider : list)
        all += co_await provider->loadProxies();
    co_return all;
}

QCoro::Task<QList<std::shared_ptr<ClashNode>>>
ProxyGroup::members(std::shared_ptr<ClashConfig> config) {
    QList<std::shared_ptr<ClashNode>> out;
    QSet<QString> shown;
    if (config) {
        out.reserve(proxies.size());
        for (const QString &member : std::as_const(proxies)) {
            std::shared_ptr<ClashNode> node = config->proxyGroupMap.value(member);
            if (!node)
                node = config->proxyMap.value(member);
            if (node) {
                out.append(node);
                shown.insert(member);
            }
        }
    }
    const auto add = [&](const ProxyPtr &proxy) {
        if (!memberFilter.keeps(*proxy))
            return;
        const QString name = proxy->name();
        if (!shown.contains(name)) {
            shown.insert(name);
            out.append(proxy);
        }
    };
    if (includeAllProxies && config)
        for (const ProxyPtr &proxy : std::as_const(config->proxies))
            add(proxy);
    QList<ProxyProviderPtr> sources = providers;
    if (includeAllProviders && config)
        for (const ProxyProviderPtr &provider : config->proxyProviders.values())
            if (!sources.contains(provider))
                sources.append(provider);
    for (const ProxyProviderPtr &provider : std::as_const(sources)) {
        const QList<ProxyPtr> nodes = co_await provider->loadProxies();
        for (const ProxyPtr &proxy : nodes)
            add(proxy);
    }
    co_return out;
}
