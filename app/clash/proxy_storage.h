#pragma once

#include "clash/clash_config.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class PreferencesStore;

/// Keeps across restarts the configurations the user added, the current one,
/// the mode and the node chosen in each selectable group of each configuration.
///
/// The records handed out are the store's own: callers see later changes to them. The list
/// follows changes another process (orvanta-cli) makes to the stored list, keeping the records.
/// Saving the mode or a node selection notifies the listeners (and emits changed()).
class ProxyStorage : public QObject {
    Q_OBJECT
public:
    /// The process-wide store over the app's preferences file.
    static ProxyStorage *getInstance();
    /// A store over the given preferences (tests).
    explicit ProxyStorage(PreferencesStore &preferences, QObject *parent = nullptr);

    inline static const QString STORAGE_KEY_SELECTED_NODE_NAME =
        QStringLiteral("STORAGE_KEY_SELECTED_NODE_NAME_");
    inline static const QString STORAGE_KEY_MODE = QStringLiteral("STORAGE_KEY_MODE");
    inline static const QString STORAGE_KEY_CONFIGS = QStringLiteral("STORAGE_KEY_CONFIGS");
    inline static const QString STORAGE_KEY_CURRENT_CONFIGS =
        QStringLiteral("STORAGE_KEY_CURRENT_CONFIGS");

    QCoro::Task<QList<ClashConfigPtr>> getClashConfigs();
    /// Updates the name, extension and (when known) subscription details of the stored record
    /// with the same source path, or appends the record itself.
    QCoro::Task<QList<ClashConfigPtr>> addOrUpdateClashConfig(ClashConfigPtr config);
    QCoro::Task<QList<ClashConfigPtr>> delClashConfig(QString sourcePath);
    /// Saves the subscription details of the stored record with the same source path; a
    /// record not in the list is not added.
    QCoro::Task<void> saveSubscription(ClashConfigPtr config);

    /// The record whose source path is stored as current, else the first one, else null.
    QCoro::Task<ClashConfigPtr> getCurrentClashConfig();
    QCoro::Task<void> setCurrentClashConfig(QString sourcePath);

    /// The stored mode text, empty when none.
    QCoro::Task<QString> mode();
    QCoro::Task<QString> saveMode(QString mode);

    QCoro::Task<QString> saveSelectedNodeName(QString sourcePath, QString nodeName,
                                              QString groupName);
    /// The node chosen in a group of a configuration, empty when none.
    QCoro::Task<QString> getSelectedNodeName(QString sourcePath, QString groupName);
    /// As getSelectedNodeName, for callers that read many choices at once.
    QString selectedNodeName(const QString &sourcePath, const QString &groupName) const;

    using Listener = std::function<void()>;
    /// Returns an id for removeListener. Listeners run synchronously, in order.
    int addListener(Listener listener);
    void removeListener(int id);

signals:
    /// After a mode or a node selection was saved.
    void changed();

private:
    void notifyListeners();
    QList<ClashConfigPtr> _getConfigListForKey() const;
    /// Makes the cached list the records of the stored entries, keeping the records it had.
    void _adoptStored(const QStringList &stored);
    /// Applies edit to the list as stored now and writes the result back.
    void _writeClashConfigs(const std::function<void(QList<ClashConfigPtr> &)> &edit);
    static QString selectedNodeKey(const QString &sourcePath, const QString &groupName);

    PreferencesStore &m_preferences;
    QHash<QString, QString> _selectedNodeNames;
    QString _mode;
    std::optional<QList<ClashConfigPtr>> _configList;
    // The stored entries _configList was last made from or written as.
    QStringList m_storedEntries;
    QList<std::pair<int, Listener>> m_listeners;
    int m_nextListenerId = 1;
};
