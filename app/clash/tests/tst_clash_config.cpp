/*
 * Qt Test cases for ClashConfig: the kind and name taken from each sort of source, the errors for
 * refused source paths, the file name derived from the source path alone, the saved JSON form and
 * its reading back, and how the local path is found. Each data-driven slot pairs an _data method
 * that adds rows with a test that reads them through QFETCH or QTEST.
 */
#include "clash/clash_config.h"

#include <QCoroTask>
#include <QJsonDocument>
#include <QTest>

class TestClashConfig : public QObject {
    Q_OBJECT
private slots:
    void namesAndSources_data();
    void namesAndSources();
    void rejectsSourcePaths_data();
    void rejectsSourcePaths();
    void fileNameIsMd5OfSourcePath();
    void saveFormRoundTrip();
    void formMapOfPartialObject();
    void localPathUsesWorkingDirectory();
};

void TestClashConfig::namesAndSources_data() {
    QTest::addColumn<QString>("made");
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("sourcePath");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");

    // "made" picks the factory: file uses fromFile, asset uses fromAsset, anything else create.
    QTest::addRow("url") << "new" << "https://example.com/sub/list.yaml"
                         << "https://example.com/sub/list.yaml" << "list.yaml" << "http";
    // The last path segment is empty, so the expected name is empty.
    QTest::addRow("url ending in slash") << "new" << "https://example.com/sub/"
                                         << "https://example.com/sub/" << "" << "http";
    // Any text beginning with "http" counts as an http source and is its own name.
    QTest::addRow("anything starting with http") << "new" << "httpx" << "httpx" << "httpx"
                                                 << "http";
    QTest::addRow("file from path") << "file" << "/Users/a/b.yaml" << "file:///Users/a/b.yaml"
                                    << "b.yaml" << "file";
    QTest::addRow("file from file url") << "file" << "file:///Users/a/b.yaml"
                                        << "file:///Users/a/b.yaml" << "b.yaml" << "file";
    QTest::addRow("asset") << "asset" << "clash_init.yaml" << "assets://clash_init.yaml"
                           << "clash_init.yaml" << "asset";
}

void TestClashConfig::namesAndSources() {
    QFETCH(QString, made);
    QFETCH(QString, argument);
    ClashConfigPtr config = made == u"file"    ? ClashConfig::fromFile(argument)
                            : made == u"asset" ? ClashConfig::fromAsset(argument)
                                               : ClashConfig::create(argument);
    // QTEST compares with the column of that name in the current row.
    QTEST(config->sourcePath, "sourcePath");
    QTEST(config->name, "name");
    QFETCH(QString, kind);
    QCOMPARE(config->fromHttp(), kind == u"http");
    QCOMPARE(config->fromFile(), kind == u"file");
    QCOMPARE(config->fromAsset(), kind == u"asset");
    // Every row also checks the defaults: this controller address and no port.
    QCOMPARE(config->externalController, QStringLiteral("127.0.0.1:9090"));
    QVERIFY(!config->port);
}

void TestClashConfig::rejectsSourcePaths_data() {
    QTest::addColumn<QString>("sourcePath");
    QTest::addColumn<QString>("message");
    QTest::addRow("empty") << "" << "sourcePath 必需";
    QTest::addRow("ftp") << "ftp://example.com/a.yaml" << "无效的 sourcePath";
    QTest::addRow("plain path") << "/tmp/a.yaml" << "无效的 sourcePath";
}

void TestClashConfig::rejectsSourcePaths() {
    QFETCH(QString, sourcePath);
    QFETCH(QString, message);
    try {
        ClashConfig config(sourcePath);
        // Reached only when the constructor does not throw.
        QFAIL("no exception");
    } catch (const ClashConfigError &error) {
        QCOMPARE(QString::fromUtf8(error.what()), message);
    }
}

void TestClashConfig::fileNameIsMd5OfSourcePath() {
    ClashConfig a(QStringLiteral("file:///x.yaml"));
    ClashConfig b(QStringLiteral("file:///x.yaml"), QStringLiteral("{}"), QStringLiteral("other"));
    // md5 -s "file:///x.yaml"
    QCOMPARE(a.fileName, QStringLiteral("7e3592565ca117ff77c4a18dac3fd255.yaml"));
    // b has a different extension and name, so equal file names show the name depends on the
    // source path alone.
    QCOMPARE(a.fileName, b.fileName);
}

void TestClashConfig::saveFormRoundTrip() {
    ClashConfig config(QStringLiteral("file:///x.yaml"), QString(), QStringLiteral("a"));
    // Expects the exact key order name, sourcePath, extension, with an empty extension written as
    // "".
    QCOMPARE(config.stringForSave(),
             QStringLiteral("{\"name\":\"a\",\"sourcePath\":\"file:///x.yaml\",\"extension\":\"\"}"));

    // Quotes in the path, non-ASCII text and an emoji in the name must survive the JSON text and
    // formMap.
    ClashConfig quoted(QStringLiteral("https://h/x?a=\"1\""), QStringLiteral("{\"c\":true}"),
                       QStringLiteral("名字 🇭🇰"));
    const QJsonObject object = QJsonDocument::fromJson(quoted.stringForSave().toUtf8()).object();
    auto back = ClashConfig::formMap(object);
    QCOMPARE(back->name, quoted.name);
    QCOMPARE(back->sourcePath, quoted.sourcePath);
    QCOMPARE(back->extension, quoted.extension);
    QCOMPARE(back->fileName, quoted.fileName);
}

void TestClashConfig::formMapOfPartialObject() {
    auto config = ClashConfig::formMap(QJsonObject{{"sourcePath", "file:///x.yaml"}});
    // Missing name and extension come back as the text "null", not as empty strings.
    QCOMPARE(config->name, QStringLiteral("null"));
    QCOMPARE(config->extension, QStringLiteral("null"));
    // A saved empty name stays empty rather than being derived from the path again.
    auto unnamed = ClashConfig::formMap(QJsonObject{{"sourcePath", "file:///x.yaml"}, {"name", ""}});
    QCOMPARE(unnamed->name, QString());
    // Without a sourcePath formMap throws.
    QVERIFY_THROWS_EXCEPTION(ClashConfigError, ClashConfig::formMap(QJsonObject{{"name", "a"}}));
}

void TestClashConfig::localPathUsesWorkingDirectory() {
    ClashConfig config(QStringLiteral("file:///x.yaml"));
    // waitFor runs the task to completion here; with no function set, the path ends in the app's
    // clash folder plus the file name.
    const QString path = QCoro::waitFor(config.getLocalPath());
    QVERIFY2(path.endsWith(QStringLiteral("/orvanta/clash/") + config.fileName), qPrintable(path));

    // The setter is static, so it sets the directory for configs asked afterwards, here other.
    ClashConfig::setWorkingDirectoryFunction([]() -> QCoro::Task<QString> {
        co_return QStringLiteral("/work/dir");
    });
    ClashConfig other(QStringLiteral("file:///y.yaml"));
    QCOMPARE(QCoro::waitFor(other.getLocalPath()), QStringLiteral("/work/dir/") + other.fileName);
    // The path is remembered once found.
    ClashConfig::setWorkingDirectoryFunction({});
    // After the function is cleared, other still returns the directory it found before.
    QCOMPARE(QCoro::waitFor(other.getLocalPath()), QStringLiteral("/work/dir/") + other.fileName);
}

// Runs the tests without a GUI application; the moc include supplies the Q_OBJECT code for a class
// defined in this .cpp.
QTEST_GUILESS_MAIN(TestClashConfig)
#include "tst_clash_config.moc"
