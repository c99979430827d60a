#include "clash/proxy_storage.h"

#include "platform/preferences_store.h"

#include <QCoroTask>
#include <QTemporaryDir>
#include <QTest>

namespace {
template <typename T>
T run(QCoro::Task<T> &&task) {
    // QCoro::waitFor runs an event loop until the task finishes, then returns its value.
    return QCoro::waitFor(std::move(task));
}

// Compares records by sourcePath, the key the storage uses.
QStringList sources(const QList<ClashConfigPtr> &list) {
    QStringList out;
    for (const auto &config : list)
        out.append(config->sourcePath);
    return out;
}

// A message handler is a plain function with no state, so captured log lines go into this
// namespace-level list.
QStringList captured;
void capture(QtMsgType, const QMessageLogContext &, const QString &message) {
    captured.append(message);
}
} // namespace

class TestProxyStorage : public QObject {
    Q_OBJECT
private slots:
    void init();
    void emptyStore();
    void addUpdateDelete();
    void currentFallsBackToFirst();
    void skipsBrokenEntries();
    void selectedNodes();
    void modeIsCached();
    void survivesRestart();
    void listenersRunInOrder();
    void logsHideTokens();
    void twoProcessesKeepEachOthersConfigs();
    void storeFromBeforeSubscriptionDetails();

private:
    QString preferencesPath() const { return m_dir->filePath(QStringLiteral("preferences.json")); }
    std::unique_ptr<QTemporaryDir> m_dir;
};

// Runs before every slot; replacing the pointer deletes the previous directory, so no slot sees
// another slot's preferences file.
void TestProxyStorage::init() { m_dir = std::make_unique<QTemporaryDir>(); }

void TestProxyStorage::emptyStore() {
    PreferencesStore preferences(preferencesPath());
    ProxyStorage storage(preferences);
    QVERIFY(run(storage.getClashConfigs()).isEmpty());
    QCOMPARE(run(storage.getCurrentClashConfig()), nullptr);
    QCOMPARE(run(storage.mode()), QString());
}

void TestProxyStorage::addUpdateDelete() {
    PreferencesStore preferences(preferencesPath());
    ProxyStorage storage(preferences);
    // Adding a record whose sourcePath is already stored copies its name and extension onto the
    // stored object, and the returned list keeps that object, not the new one.
    auto a = ClashConfig::create(QStringLiteral("https://example.com/a.yaml"));
    run(storage.addOrUpdateClashConfig(a));
    run(storage.addOrUpdateClashConfig(ClashConfig::fromFile(QStringLiteral("/tmp/b.yaml"))));

    auto renamed = ClashConfig::create(QStringLiteral("https://example.com/a.yaml"),
                                       QStringLiteral("{\"clashCompatible\":true}"),
                                       QStringLiteral("renamed"));
    const auto list = run(storage.addOrUpdateClashConfig(renamed));
    QCOMPARE(list.size(), 2);
    QCOMPARE(list.first(), a); // the stored record object is kept
    QCOMPARE(a->name, QStringLiteral("renamed"));
    QCOMPARE(a->extension, QStringLiteral("{\"clashCompatible\":true}"));

    // Deleting by sourcePath drops the record from both the returned list and the stored string
    // list.
    const auto after = run(storage.delClashConfig(QStringLiteral("https://example.com/a.yaml")));
    QCOMPARE(sources(after), QStringList({"file:///tmp/b.yaml"}));
    QCOMPARE(preferences.getStringList(ProxyStorage::STORAGE_KEY_CONFIGS)->size(), 1);
}

void TestProxyStorage::currentFallsBackToFirst() {
    PreferencesStore preferences(preferencesPath());
    ProxyStorage storage(preferences);
    run(storage.addOrUpdateClashConfig(ClashConfig::create(QStringLiteral("https://h/1"))));
    run(storage.addOrUpdateClashConfig(ClashConfig::create(QStringLiteral("https://h/2"))));
    run(storage.setCurrentClashConfig(QStringLiteral("https://h/2")));
    QCOMPARE(run(storage.getCurrentClashConfig())->sourcePath, QStringLiteral("https://h/2"));

    // Deleting the current record leaves its saved path in preferences, yet getCurrentClashConfig
    // falls back to the first record when no record matches that path.
    run(storage.delClashConfig(QStringLiteral("https://h/2")));
    QCOMPARE(preferences.getString(ProxyStorage::STORAGE_KEY_CURRENT_CONFIGS),
             std::optional<QString>("https://h/2"));
    QCOMPARE(run(storage.getCurrentClashConfig())->sourcePath, QStringLiteral("https://h/1"));
}

void TestProxyStorage::skipsBrokenEntries() {
    PreferencesStore preferences(preferencesPath());
    QVERIFY(preferences
                .setStringList(ProxyStorage::STORAGE_KEY_CONFIGS,
                               {QStringLiteral("not json"), QStringLiteral("{}"),
                                QStringLiteral("{\"sourcePath\":\"ftp://x\"}"), QStringLiteral("[1]"),
                                QStringLiteral("{\"name\":\"ok\",\"sourcePath\":\"file:///ok.yaml\","
                                               "\"extension\":\"\"}")})
                .ok());
    ProxyStorage storage(preferences);
    const auto list = run(storage.getClashConfigs());
    QCOMPARE(sources(list), QStringList({"file:///ok.yaml"}));
    QCOMPARE(list.first()->name, QStringLiteral("ok"));
}

void TestProxyStorage::selectedNodes() {
    PreferencesStore preferences(preferencesPath());
    ProxyStorage storage(preferences);
    // An unknown source and group give an empty name.
    QCOMPARE(run(storage.getSelectedNodeName(QStringLiteral("file:///a.yaml"), QStringLiteral("PROXY"))),
             QString());
    QCOMPARE(run(storage.saveSelectedNodeName(QStringLiteral("file:///a.yaml"), QStringLiteral("Tokyo"),
                                              QStringLiteral("PROXY"))),
             QStringLiteral("Tokyo"));
    // The key is the prefix, the group, a hyphen and the source path.
    QCOMPARE(preferences.getString(QStringLiteral("STORAGE_KEY_SELECTED_NODE_NAME_PROXY-file:///a.yaml")),
             std::optional<QString>("Tokyo"));
    QCOMPARE(run(storage.getSelectedNodeName(QStringLiteral("file:///a.yaml"), QStringLiteral("PROXY"))),
             QStringLiteral("Tokyo"));
}

// mode() is answered from memory after a save: removing the key underneath does not change it.
void TestProxyStorage::modeIsCached() {
    PreferencesStore preferences(preferencesPath());
    ProxyStorage storage(preferences);
    run(storage.saveMode(QStringLiteral("Global")));
    QVERIFY(preferences.remove(ProxyStorage::STORAGE_KEY_MODE).ok());
    QCOMPARE(run(storage.mode()), QStringLiteral("Global"));
}

void TestProxyStorage::survivesRestart() {
    {
        PreferencesStore preferences(preferencesPath());
        ProxyStorage storage(preferences);
        run(storage.addOrUpdateClashConfig(
            ClashConfig::create(QStringLiteral("https://h/sub?token=1"), {}, QStringLiteral("订阅 🇭🇰"))));
        run(storage.addOrUpdateClashConfig(ClashConfig::fromFile(QStringLiteral("/tmp/x.yaml"))));
        run(storage.setCurrentClashConfig(QStringLiteral("file:///tmp/x.yaml")));
        run(storage.saveMode(QStringLiteral("Rule")));
        run(storage.saveSelectedNodeName(QStringLiteral("file:///tmp/x.yaml"), QStringLiteral("🇯🇵 JP"),
                                         QStringLiteral("🚀 Proxy")));
    }
    PreferencesStore preferences(preferencesPath());
    ProxyStorage storage(preferences);
    const auto list = run(storage.getClashConfigs());
    QCOMPARE(sources(list), QStringList({"https://h/sub?token=1", "file:///tmp/x.yaml"}));
    QCOMPARE(list.first()->name, QStringLiteral("订阅 🇭🇰"));
    // The current record is the same object as the matching list entry.
    QCOMPARE(run(storage.getCurrentClashConfig()), list.last());
    QCOMPARE(run(storage.mode()), QStringLiteral("Rule"));
    QCOMPARE(run(storage.getSelectedNodeName(QStringLiteral("file:///tmp/x.yaml"),
                                             QStringLiteral("🚀 Proxy"))),
             QStringLiteral("🇯🇵 JP"));
}

void TestProxyStorage::listenersRunInOrder() {
    PreferencesStore preferences(preferencesPath());
    ProxyStorage storage(preferences);
    QStringList calls;
    // addListener returns an id for removeListener; every save calls listeners in registration
    // order, so two saves make four calls, and after removing the first one more save adds only
    // "second", five in all.
    const int first = storage.addListener([&] { calls.append(QStringLiteral("first")); });
    storage.addListener([&] { calls.append(QStringLiteral("second")); });
    run(storage.saveMode(QStringLiteral("Global")));
    run(storage.saveSelectedNodeName(QStringLiteral("file:///a"), QStringLiteral("n"), QStringLiteral("g")));
    QCOMPARE(calls, QStringList({"first", "second", "first", "second"}));
    storage.removeListener(first);
    run(storage.saveMode(QStringLiteral("Rule")));
    QCOMPARE(calls.last(), QStringLiteral("second"));
    QCOMPARE(calls.size(), 5);
}

void TestProxyStorage::logsHideTokens() {
    PreferencesStore preferences(preferencesPath());
    ProxyStorage storage(preferences);
    captured.clear();
    // Logs are captured across an add, a save and a fresh storage's reload; the previous handler
    // is restored before the assertions, so failures print normally.
    const auto previous = qInstallMessageHandler(capture);
    const QString source = QStringLiteral("https://sub.example.com/api/v1/client/subscribe?token=abcdef0123456789");
    run(storage.addOrUpdateClashConfig(ClashConfig::create(source)));
    run(storage.saveSelectedNodeName(source, QStringLiteral("n"), QStringLiteral("g")));
    ProxyStorage restarted(preferences);
    run(restarted.getClashConfigs());
    qInstallMessageHandler(previous);
    // The token value must be absent from every line, while host and path still appear.
    QVERIFY(!captured.isEmpty());
    for (const QString &line : std::as_const(captured)) {
        QVERIFY2(!line.contains(QStringLiteral("abcdef0123456789")), qPrintable(line));
    }
    QVERIFY(captured.join(u'\n').contains(QStringLiteral("sub.example.com/api/v1/client/subscribe")));
}

// Two stores over one file stand for the app and orvanta-cli, each with its own cache.
void TestProxyStorage::twoProcessesKeepEachOthersConfigs() {
    PreferencesStore appPreferences(preferencesPath());
    PreferencesStore cliPreferences(preferencesPath());
    ProxyStorage app(appPreferences);
    ProxyStorage cli(cliPreferences);
    const auto a = ClashConfig::create(QStringLiteral("https://h/a"));
    run(app.addOrUpdateClashConfig(a));
    // cli's cache picks up the record app added.
    QCOMPARE(sources(run(cli.getClashConfigs())), QStringList({"https://h/a"}));

    run(cli.addOrUpdateClashConfig(ClashConfig::create(QStringLiteral("https://h/b"))));
    run(app.saveSelectedNodeName(QStringLiteral("https://h/a"), QStringLiteral("n"), QStringLiteral("g")));
    run(app.saveMode(QStringLiteral("Global")));
    run(app.addOrUpdateClashConfig(ClashConfig::create(QStringLiteral("https://h/c"))));
    // app's list includes the record cli added, in the order the records were added.
    QCOMPARE(sources(run(app.getClashConfigs())), QStringList({"https://h/a", "https://h/b", "https://h/c"}));
    QCOMPARE(run(app.getClashConfigs()).first(), a); // the record handed out stays the same

    run(cli.delClashConfig(QStringLiteral("https://h/c")));
    auto renamed = ClashConfig::create(QStringLiteral("https://h/a"), {}, QStringLiteral("renamed"));
    run(cli.addOrUpdateClashConfig(renamed));
    // cli's delete and rename reach app's list, and the rename lands on app's existing object a.
    QCOMPARE(sources(run(app.getClashConfigs())), QStringList({"https://h/a", "https://h/b"}));
    QCOMPARE(a->name, QStringLiteral("renamed"));

    // A third store reading the file confirms that the two entries and app's selection survived
    // cli's writes.
    PreferencesStore reread(preferencesPath());
    QCOMPARE(reread.getStringList(ProxyStorage::STORAGE_KEY_CONFIGS)->size(), 2);
    QCOMPARE(reread.getString(QStringLiteral("STORAGE_KEY_SELECTED_NODE_NAME_g-https://h/a")),
             std::optional<QString>("n"));
}

void TestProxyStorage::storeFromBeforeSubscriptionDetails() {
    // Entries saved without subscription details; extension is itself JSON, escaped inside the
    // entry's JSON.
    const QStringList old{
        QStringLiteral("{\"name\":\"Sub\",\"sourcePath\":\"http://example.test/s\","
                       "\"extension\":\"{\\\"clashCompatible\\\":1}\"}"),
        QStringLiteral("{\"name\":\"File\",\"sourcePath\":\"file:///a.yaml\",\"extension\":\"\"}")};
    PreferencesStore preferences(preferencesPath());
    QVERIFY(preferences.setStringList(ProxyStorage::STORAGE_KEY_CONFIGS, old).ok());
    ProxyStorage storage(preferences);
    const auto list = run(storage.getClashConfigs());
    QCOMPARE(sources(list), QStringList({"http://example.test/s", "file:///a.yaml"}));
    QCOMPARE(list.first()->extension, QStringLiteral("{\"clashCompatible\":1}"));
    QVERIFY(list.first()->subscription.isEmpty());
    // Saved again without details, the entries stay exactly as they were.
    run(storage.addOrUpdateClashConfig(list.first()));
    // Rewriting an unchanged record without details writes exactly the same texts.
    QCOMPARE(*preferences.getStringList(ProxyStorage::STORAGE_KEY_CONFIGS), old);

    // Details saved later, then an edit from the editor (a record built apart, knowing none)
    // keeps them.
    list.first()->subscription.total = 100;
    run(storage.saveSubscription(list.first()));
    auto edited = ClashConfig::create("http://example.test/s", {}, "Renamed");
    run(storage.addOrUpdateClashConfig(edited));
    // A new storage over the same preferences reads everything back from the store.
    ProxyStorage reread(preferences);
    const auto again = run(reread.getClashConfigs());
    QCOMPARE(again.first()->name, QStringLiteral("Renamed"));
    QCOMPARE(again.first()->subscription.total, std::optional<quint64>(100));
    // A record not in the list is not added by saving its details.
    run(reread.saveSubscription(ClashConfig::create("http://example.test/other")));
    QCOMPARE(run(reread.getClashConfigs()).size(), 2);
}

QTEST_GUILESS_MAIN(TestProxyStorage)
#include "tst_proxy_storage.moc"
