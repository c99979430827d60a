/*
 * Keeps the app's saved configurations and choices in a preferences store: the list of
 * configuration records (one JSON text each), the current configuration's path, the mode, and the
 * selected node per group and configuration. _configList caches the records and m_storedEntries
 * keeps the raw texts the cache was built from. Reads rebuild the cache only when the store holds
 * different texts, and every list change goes through _writeClashConfigs, which edits the latest
 * stored list under the store's lock. Mutators await getClashConfigs first. Changes to the mode
 * and to selections notify the registered listeners and emit changed.
 */
#include "clash/proxy_storage.h"

#include "platform/preferences_store.h"
#include "utils/log_redaction.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>

namespace {
// Each entry goes through LogRedaction::savedConfig before logging, and the results are joined as
// "[a, b]".
QString redactedList(const QStringList &entries) {
    QStringList shown;
    for (const QString &entry : entries)
        shown.append(LogRedaction::savedConfig(entry));
    return u'[' + shown.join(QStringLiteral(", ")) + u']';
}
} // namespace

// Created on the first call and never deleted. A local static is initialised only once, even when
// first calls run concurrently.
ProxyStorage *ProxyStorage::getInstance() {
    static ProxyStorage *instance = new ProxyStorage(PreferencesStore::instance());
    return instance;
}

ProxyStorage::ProxyStorage(PreferencesStore &preferences, QObject *parent)
    : QObject(parent), m_preferences(preferences) {}

// Gives an empty list when nothing has been loaded yet.
QList<ClashConfigPtr> ProxyStorage::_getConfigListForKey() const {
    return _configList.value_or(QList<ClashConfigPtr>());
}

QCoro::Task<QList<ClashConfigPtr>> ProxyStorage::getClashConfigs() {
    // Another process (orvanta-cli) may have changed the stored list: the cached one stands
    // only while the store still holds what it was made from.
    const QStringList stored = m_preferences.getStringList(STORAGE_KEY_CONFIGS).value_or(QStringList());
    // An empty cached list does not count as cached, so a store without valid entries is read and
    // parsed again on every call.
    if (_configList && !_configList->isEmpty() && stored == m_storedEntries)
        co_return QList<ClashConfigPtr>(*_configList);

    qInfo().noquote() << "getClashConfigs:" << redactedList(stored);
    _adoptStored(stored);
    co_return QList<ClashConfigPtr>(*_configList);
}

void ProxyStorage::_adoptStored(const QStringList &stored) {
    // Records already handed out stay the same objects; only their saved fields follow the store.
    QList<ClashConfigPtr> previous = _getConfigListForKey();
    QList<ClashConfigPtr> list;
    for (const QString &entry : stored) {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(entry.toUtf8(), &error);
        // A text that is not valid JSON, or is not an object, is logged and skipped, and the rest
        // of the list still loads.
        if (error.error != QJsonParseError::NoError || !document.isObject()) {
            qInfo().noquote() << "getClashConfigInfos ERROR:"
                              << (error.error != QJsonParseError::NoError ? error.errorString()
                                                                          : QStringLiteral("not an object"));
            continue;
        }
        // An empty object is skipped without a log.
        if (document.object().isEmpty())
            continue;
        ClashConfigPtr record;
        // formMap failures are caught per entry, so one bad record does not stop the others from
        // loading.
        try {
            record = ClashConfig::formMap(document.object());
        } catch (const std::exception &failure) {
            qInfo().noquote() << "getClashConfigInfos ERROR:" << QString::fromUtf8(failure.what());
            continue;
        }
        const auto known = std::find_if(previous.begin(), previous.end(), [&](const ClashConfigPtr &kept) {
            return kept->sourcePath == record->sourcePath;
        });
        // A match keeps the old object and updates only the three saved fields. It is then removed
        // from previous, so a second stored entry with the same path gets a new record instead of
        // sharing this one.
        if (known != previous.end()) {
            (*known)->name = record->name;
            (*known)->extension = record->extension;
            (*known)->subscription = record->subscription;
            record = *known;
            previous.erase(known);
        }
        list.append(record);
    }
    _configList = list;
    // The raw texts are kept even when entries were skipped, so the next getClashConfigs compares
    // against exactly what the store returned.
    m_storedEntries = stored;
}

QCoro::Task<QList<ClashConfigPtr>> ProxyStorage::addOrUpdateClashConfig(ClashConfigPtr config) {
    // Loads the current list first, so the edit matches against up-to-date records.
    co_await getClashConfigs();
    _writeClashConfigs([&](QList<ClashConfigPtr> &list) {
        const auto existing = std::find_if(list.begin(), list.end(), [&](const ClashConfigPtr &stored) {
            return stored->sourcePath == config->sourcePath;
        });
        // Records are matched by sourcePath. An existing record keeps its identity and takes the
        // new name and extension, so holders of that object see the change.
        if (existing != list.end()) {
            (*existing)->name = config->name;
            (*existing)->extension = config->extension;
            // A record built apart (the editor's) knows nothing of the server's reply.
            if (!config->subscription.isEmpty())
                (*existing)->subscription = config->subscription;
        } else {
            // For a new path, the passed object itself is added to the list.
            list.append(config);
        }
    });
    co_return QList<ClashConfigPtr>(*_configList);
}

QCoro::Task<QList<ClashConfigPtr>> ProxyStorage::delClashConfig(QString sourcePath) {
    co_await getClashConfigs();
    _writeClashConfigs([&](QList<ClashConfigPtr> &list) {
        // Removes every record with that path. An unknown path writes the list back unchanged.
        list.removeIf([&](const ClashConfigPtr &stored) { return stored->sourcePath == sourcePath; });
    });
    co_return QList<ClashConfigPtr>(*_configList);
}

QCoro::Task<void> ProxyStorage::saveSubscription(ClashConfigPtr config) {
    co_await getClashConfigs();
    _writeClashConfigs([&](QList<ClashConfigPtr> &list) {
        // A config whose path is not listed changes nothing, though the list is still written.
        for (const ClashConfigPtr &stored : list) {
            if (stored->sourcePath == config->sourcePath)
                stored->subscription = config->subscription;
        }
    });
}

void ProxyStorage::_writeClashConfigs(const std::function<void(QList<ClashConfigPtr> &)> &edit) {
    // The edit applies to the list as stored now, under the store's lock, so an entry another
    // process added or removed meanwhile is not undone by writing an older list back.
    bool edited = false;
    QStringList entries;
    const PreferencesStore::Result result =
        m_preferences.updateStringList(STORAGE_KEY_CONFIGS, [&](const QStringList &stored) {
            // The store's list is adopted again when the cache is missing or was built from other
            // texts, so the edit always runs on what is stored now.
            if (!_configList || stored != m_storedEntries)
                _adoptStored(stored);
            edit(*_configList);
            edited = true;
            // Every record is serialised with stringForSave, and the returned texts replace the
            // stored list.
            for (const ClashConfigPtr &config : std::as_const(*_configList))
                entries.append(config->stringForSave());
            qInfo().noquote() << "_writeClashConfigs:" << redactedList(entries);
            return entries;
        });
    if (result.ok()) {
        // Keeping the written texts lets the next getClashConfigs reuse this list without parsing
        // it again.
        m_storedEntries = entries;
        return;
    }
    // The list in memory keeps the change even when the file cannot be written.
    if (!edited) {
        if (!_configList)
            _configList = QList<ClashConfigPtr>();
        edit(*_configList);
    }
    qInfo().noquote() << "addClashConfigInfo ERROR:" << result.error;
}

QCoro::Task<ClashConfigPtr> ProxyStorage::getCurrentClashConfig() {
    // The current path is read before the list is awaited. An empty or unlisted path falls back to
    // the first record, and an empty list gives null.
    const QString current = m_preferences.getString(STORAGE_KEY_CURRENT_CONFIGS).value_or(QString());
    const QList<ClashConfigPtr> list = co_await getClashConfigs();
    if (!current.isEmpty()) {
        for (const ClashConfigPtr &config : list) {
            if (config->sourcePath == current)
                co_return config;
        }
    }
    co_return list.isEmpty() ? nullptr : list.first();
}

QCoro::Task<void> ProxyStorage::setCurrentClashConfig(QString sourcePath) {
    // The path is stored without checking that any record has it, and a failed write is only
    // logged.
    const PreferencesStore::Result result =
        m_preferences.setString(STORAGE_KEY_CURRENT_CONFIGS, sourcePath);
    if (!result.ok())
        qInfo().noquote() << "setCurrentClashConfig ERROR:" << result.error;
    co_return;
}

QCoro::Task<QString> ProxyStorage::mode() {
    // An empty result is not cached, so an unset mode is read from the store again on each call.
    if (_mode.isEmpty())
        _mode = m_preferences.getString(STORAGE_KEY_MODE).value_or(QString());
    co_return QString(_mode);
}

QCoro::Task<QString> ProxyStorage::saveMode(QString mode) {
    // The cache changes before the write, so a failed write still changes the mode for this run.
    // Listeners are notified either way.
    _mode = mode;
    const PreferencesStore::Result result = m_preferences.setString(STORAGE_KEY_MODE, mode);
    if (!result.ok())
        qInfo().noquote() << "saveMode ERROR:" << result.error;
    notifyListeners();
    co_return mode;
}

QString ProxyStorage::selectedNodeKey(const QString &sourcePath, const QString &groupName) {
    // Example: group "Proxy" and path "/c.yaml" give the prefix followed by "Proxy-/c.yaml".
    return STORAGE_KEY_SELECTED_NODE_NAME + groupName + u'-' + sourcePath;
}

QCoro::Task<QString> ProxyStorage::saveSelectedNodeName(QString sourcePath, QString nodeName,
                                                        QString groupName) {
    const QString key = selectedNodeKey(sourcePath, groupName);
    // The log line redacts the path with LogRedaction::url, while the key that is written uses the
    // path as it is.
    qInfo().noquote() << QStringLiteral("key:") + STORAGE_KEY_SELECTED_NODE_NAME + groupName + u'-' +
                             LogRedaction::url(sourcePath) + QStringLiteral(" value:") + nodeName;
    const PreferencesStore::Result result = m_preferences.setString(key, nodeName);
    if (!result.ok())
        qInfo().noquote() << "saveSelectedNodeName ERROR:" << result.error;
    // The cache is updated even when the write failed, so selectedNodeName returns the new name
    // for the rest of the run.
    _selectedNodeNames.insert(key, nodeName);
    notifyListeners();
    co_return nodeName;
}

QCoro::Task<QString> ProxyStorage::getSelectedNodeName(QString sourcePath, QString groupName) {
    co_return selectedNodeName(sourcePath, groupName);
}

QString ProxyStorage::selectedNodeName(const QString &sourcePath, const QString &groupName) const {
    const QString key = selectedNodeKey(sourcePath, groupName);
    // A cached name wins over the store. A name read from the store is not cached, and a missing
    // one gives an empty text.
    if (auto cached = _selectedNodeNames.constFind(key); cached != _selectedNodeNames.cend())
        return *cached;
    return m_preferences.getString(key).value_or(QString());
}

int ProxyStorage::addListener(Listener listener) {
    // Ids start at m_nextListenerId and rise by one per listener; the caller keeps the returned id
    // for removeListener.
    m_listeners.append({m_nextListenerId, std::move(listener)});
    return m_nextListenerId++;
}

void ProxyStorage::removeListener(int id) {
    // An unknown id removes nothing.
    m_listeners.removeIf([id](const auto &entry) { return entry.first == id; });
}

void ProxyStorage::notifyListeners() {
    // A listener may remove itself (or others) while running: iterate over a copy.
    const auto listeners = m_listeners;
    // A listener removed during this loop still runs this round, because the copy still holds it.
    for (const auto &[id, listener] : listeners)
        listener();
    // Emitted only after every listener has run.
    emit changed();
}
