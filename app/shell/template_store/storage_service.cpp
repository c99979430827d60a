/*
 * Keeps the template file in the config folder and reads the node files beside it. initialize()
 * guards ensureTemplate(), which downloads the template when it is missing, writes it atomically,
 * then marks the store ready and bumps readyStamp. getNodes() first runs initialize() if the
 * template is missing, then parses each .yaml file on its own, so one bad file loses only its own
 * entries.
 */
#include "shell/template_store/storage_service.h"

#include "platform/custom_debug_print.h"
#include "platform/paths.h"
#include "platform/preferences_store.h"
#include "utils/http_client.h"
#include "utils/log_redaction.h"
#include "utils/yaml_emoji_util.h"
#include "utils/yaml_map_converter.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSaveFile>

#include <stdexcept>

#include <yaml-cpp/yaml.h>

StorageService::StorageService(QObject *parent)
    : StorageService(
          [] {
              // This function is called on each download, so a URL saved in the preferences later
              // is used by the next attempt.
              return PreferencesStore::instance().getString(kTemplateUrlKey).value_or(QString());
          },
          parent) {}

StorageService::StorageService(UrlSource templateUrl, QObject *parent)
    : QObject(parent), m_templateUrl(std::move(templateUrl)) {}

QCoro::Task<QString> StorageService::getConfigDir() {
    const QString documents = Paths::documentsDirectory();
    if (documents.isEmpty()) {
        throw std::runtime_error("no documents folder");
    }
    const QString dir = documents + QStringLiteral("/config");
    // mkdir is not recursive, so the documents folder itself must already exist. A plain file with
    // the folder's name also makes this fail.
    if (!QFileInfo(dir).isDir() && !QDir().mkdir(dir)) {
        throw std::runtime_error(("cannot create " + dir).toStdString());
    }
    co_return dir;
}

QCoro::Task<std::optional<QString>> StorageService::loadFromTemplateFromServer() {
    // An unset source or blank text counts as no URL. Trimming keeps a URL saved with surrounding
    // spaces usable.
    const QString url = m_templateUrl ? m_templateUrl().trimmed() : QString();
    if (url.isEmpty()) {
        customDebugPrint(QStringLiteral("template url not set (preference ") + kTemplateUrlKey +
                         QStringLiteral("): download skipped"));
        co_return std::nullopt;
    }
    HttpClient client;
    // Throws on a failed request or a non-2xx answer; the error text never shows the URL.
    const HttpResponse response = co_await client.sendChecked("GET", QUrl(url));
    co_return QString::fromUtf8(response.body);
}

QCoro::Task<void> StorageService::initialize() {
    // A second call while the first is suspended returns at once, without waiting for it; its
    // caller sees the store as the running call has left it so far.
    if (m_isInitializing) {
        co_return;
    }
    m_isInitializing = true;
    // The object may be destroyed during the suspension, so the flag is reset only through a live
    // pointer.
    QPointer<StorageService> self(this);
    // Cleared on every way out, the error path included, so a later call starts over.
    try {
        co_await ensureTemplate();
    } catch (...) {
        if (self) {
            m_isInitializing = false;
        }
        throw;
    }
    if (self) {
        m_isInitializing = false;
    }
}

QCoro::Task<void> StorageService::ensureTemplate() {
    QPointer<StorageService> self(this);
    const QString path = co_await getConfigDir() + u'/' + kTemplateFileName;
    customDebugPrint(QStringLiteral("yamlFile:") + path);
    if (!QFile::exists(path)) {
        const std::optional<QString> text = co_await loadFromTemplateFromServer();
        // No text, an empty text or a destroyed store ends the run without writing and without
        // ready, so the next run downloads again.
        if (!self || !text || text->isEmpty()) {
            co_return;
        }
        // QSaveFile writes to a temporary file and replaces the target on commit. A failed write
        // therefore leaves no partial file that a later run would treat as present.
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(text->toUtf8()) < 0 || !file.commit()) {
            throw std::runtime_error(
                ("cannot write " + path + ": " + file.errorString()).toStdString());
        }
    }
    if (!self) {
        co_return;
    }
    if (!m_isReady) {
        m_isReady = true;
        emit isReadyChanged();
    }
    // The stamp changes on every successful run, even when the store is already ready, so each run
    // makes NodeController reload.
    m_readyStamp = QDateTime::currentMSecsSinceEpoch();
    emit readyStampChanged();
}

QCoro::Task<std::pair<QList<ProxyNode>, QList<ProxyNodeGroup>>> StorageService::getNodes() {
    const QString dir = co_await getConfigDir();
    // A missing template is fetched first. An exception from initialize() passes out of
    // getNodes().
    if (!QFile::exists(dir + u'/' + kTemplateFileName)) {
        co_await initialize();
    }
    QList<ProxyNode> nodes;
    QList<ProxyNodeGroup> groups;
    const QFileInfoList entries =
        QDir(dir).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QFileInfo &entry : entries) {
        const QString path = entry.filePath();
        // Case-sensitive: a file ending in .YAML is skipped.
        if (!path.endsWith(QStringLiteral(".yaml"))) {
            continue;
        }
        const QString fileName = path.split(u'/').last();
        try {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly)) {
                throw std::runtime_error(("cannot read " + path).toStdString());
            }
            // Emoji are put into their marker form before yaml-cpp parses the text. fromJson
            // decodes node and group names back, but group member names stay encoded.
            const QString text =
                YamlEmojiUtil::encodeEmojiForYaml(QString::fromUtf8(file.readAll()));
            const YAML::Node document = YAML::Load(text.toStdString());
            if (!document.IsMap()) {
                throw std::runtime_error(("not a mapping: " + fileName).toStdString());
            }
            const YAML::Node proxies = document["proxies"];
            if (!proxies.IsSequence()) {
                throw std::runtime_error(("\"proxies\" is not a list: " + fileName).toStdString());
            }
            // Nodes are appended as they are read, so a failure later in the same file keeps the
            // earlier ones.
            for (const YAML::Node &element : proxies) {
                nodes << ProxyNode::fromJson(YamlMapConverter::toMap(element));
            }
            const YAML::Node proxyGroups = document["proxy-groups"];
            if (!proxyGroups.IsSequence()) {
                throw std::runtime_error(
                    ("\"proxy-groups\" is not a list: " + fileName).toStdString());
            }
            for (const YAML::Node &element : proxyGroups) {
                ProxyNodeGroup group = ProxyNodeGroup::fromJson(YamlMapConverter::toMap(element));
                // The group takes the real file name, overwriting any fileName key in the record.
                group.fileName = fileName;
                groups << group;
            }
        } catch (const std::exception &e) {
            customDebugPrint(QString::fromUtf8(e.what()));
        }
    }
    co_return std::make_pair(nodes, groups);
}
