#pragma once

#include "shell/template_node/proxy_node.h"
#include "shell/template_node/proxy_node_group.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

/// The template node store: makes sure "orvanta-dev.yaml" is in the documents' "config"
/// folder (downloading it from the subscription-template service when missing) and reads the
/// nodes and groups of every .yaml file there. No screen and not the engine use it.
class StorageService : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isReady READ isReady NOTIFY isReadyChanged)
    Q_PROPERTY(qint64 readyStamp READ readyStamp NOTIFY readyStampChanged)

public:
    /// Preference key of the subscription-template URL. It has no built-in value: without one
    /// the download is skipped and the store stays not ready.
    inline static const QString kTemplateUrlKey = QStringLiteral("TEMPLATE_SUBSCRIPTION_URL");
    inline static const QString kTemplateFileName = QStringLiteral("orvanta-dev.yaml");

    /// Where the template URL comes from; empty text = not configured.
    using UrlSource = std::function<QString()>;
    /// Reads the URL from the app's preferences unless a source is given.
    explicit StorageService(QObject *parent = nullptr);
    explicit StorageService(UrlSource templateUrl, QObject *parent = nullptr);

    bool isReady() const { return m_isReady; }
    bool isInitializing() const { return m_isInitializing; }
    qint64 readyStamp() const { return m_readyStamp; }

    /// The documents folder + "/config", created (not recursively) when missing.
    QCoro::Task<QString> getConfigDir();
    /// Makes sure the template file exists. A second call while one runs returns at once.
    /// Throws when the folder cannot be made, the download fails or the file cannot be written.
    QCoro::Task<void> initialize();
    /// One GET of the template URL; nothing when no URL is set. Throws HttpError on a failed
    /// download (a non-2xx answer is an error page, not a template).
    QCoro::Task<std::optional<QString>> loadFromTemplateFromServer();
    /// The nodes and groups of every .yaml file of the config folder.
    QCoro::Task<std::pair<QList<ProxyNode>, QList<ProxyNodeGroup>>> getNodes();

signals:
    void isReadyChanged();
    void readyStampChanged();

private:
    /// initialize()'s work: the file present (downloaded when missing), then ready.
    QCoro::Task<void> ensureTemplate();

    UrlSource m_templateUrl;
    bool m_isReady = false;
    bool m_isInitializing = false;
    qint64 m_readyStamp = 0;
};
