// Provider node lists follow the provider's file as the core rewrites it: a changed file is
// read again, an unchanged one is not, and a file that vanishes or loses its nodes leaves the
// list that was shown.

#include "clash/clash_config.h"
#include "utils/tests/test_support.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>

namespace {
QByteArray nodes(const QStringList &names) {
    QByteArray text = "proxies:\n";
    int port = 1000;
    for (const QString &name : names)
        text += "  - {name: " + name.toUtf8() +
                ", type: socks5, server: 127.0.0.1, port: " + QByteArray::number(++port) + "}\n";
    return text;
}

QStringList namesOf(const QList<ProxyPtr> &list) {
    QStringList names;
    for (const ProxyPtr &proxy : list)
        names << proxy->name();
    return names;
}
} // namespace

class TestProxyProvider : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        const QString dir = m_dir.path();
        ClashConfig::setWorkingDirectoryFunction(
            [dir]() -> QCoro::Task<QString> { co_return dir; });
    }

    void followsTheFile() {
        const QString file = m_dir.filePath("providers/follow.yaml");
        write(file, nodes({"A1", "A2"}));
        ProxyProvider provider;
        provider.path = "./providers/follow.yaml";

        const QList<ProxyPtr> first = runTask(provider.loadProxies());
        QCOMPARE(namesOf(first), (QStringList{"A1", "A2"}));
        // Unchanged: the same node objects, no new read.
        {
            LogCapture log;
            const QList<ProxyPtr> again = runTask(provider.loadProxies());
            QCOMPARE(again.first().get(), first.first().get());
            QCOMPARE(log.count("filePath:"), 0);
        }

        write(file, nodes({"B1", "B2", "B3"}));
        QCOMPARE(namesOf(runTask(provider.loadProxies())), (QStringList{"B1", "B2", "B3"}));
        QCOMPARE(namesOf(provider.proxies), (QStringList{"B1", "B2", "B3"}));
    }

    // The core writes a temporary file and renames it over the old one: same size and time
    // stamp are no proof the content stayed.
    void seesAReplacementOfTheSameSizeAndTime() {
        const QString file = m_dir.filePath("same.yaml");
        write(file, nodes({"S1"}));
        ProxyProvider provider;
        provider.path = "same.yaml";
        QCOMPARE(namesOf(runTask(provider.loadProxies())), QStringList{"S1"});

        const QDateTime modified = QFileInfo(file).lastModified();
        const QString temporary = m_dir.filePath("same.yaml.tmp");
        write(temporary, nodes({"S2"}));
        {
            QFile handle(temporary);
            QVERIFY(handle.open(QIODevice::ReadWrite));
            QVERIFY(handle.setFileTime(modified, QFileDevice::FileModificationTime));
        }
        QCOMPARE(std::rename(QFile::encodeName(temporary).constData(),
                             QFile::encodeName(file).constData()),
                 0);
        QCOMPARE(namesOf(runTask(provider.loadProxies())), QStringList{"S2"});
    }

    // What the core might leave for a moment never empties the list that is shown.
    void keepsItsListWhenTheFileGoesBad_data() {
        QTest::addColumn<QByteArray>("content"); // null: the file is removed
        QTest::addRow("removed") << QByteArray();
        QTest::addRow("no nodes") << QByteArray("proxies: []\n");
        QTest::addRow("empty") << QByteArray("");
        QTest::addRow("broken YAML") << QByteArray("proxies: [\n");
    }
    void keepsItsListWhenTheFileGoesBad() {
        QFETCH(QByteArray, content);
        const QString file = m_dir.filePath(QStringLiteral("bad-%1.yaml").arg(++m_count));
        write(file, nodes({"K1"}));
        ProxyProvider provider;
        provider.path = QFileInfo(file).fileName();
        QCOMPARE(namesOf(runTask(provider.loadProxies())), QStringList{"K1"});
        if (content.isNull())
            QVERIFY(QFile::remove(file));
        else
            write(file, content);
        QCOMPARE(namesOf(runTask(provider.loadProxies())), QStringList{"K1"});
        // A good file afterwards is read again.
        write(file, nodes({"K2"}));
        QCOMPARE(namesOf(runTask(provider.loadProxies())), QStringList{"K2"});
    }

    // A URL provider without a path reads the file the core keeps for its URL, and follows it.
    void urlProviderReadsTheCoresFile() {
        const QString url = QStringLiteral("http://127.0.0.1:9/provider?token=x");
        QCOMPARE(ProxyProvider::defaultPathFor(url).size(), qsizetype(8 + 16 + 5));
        QVERIFY(ProxyProvider::defaultPathFor(url).startsWith("proxies/"));
        QVERIFY(ProxyProvider::defaultPathFor(url) != ProxyProvider::defaultPathFor(url + "y"));
        const QString file = m_dir.filePath(ProxyProvider::defaultPathFor(url));
        write(file, nodes({"U1"}));
        ProxyProvider provider;
        provider.type = ProxyProviderType::http;
        provider.url = url;
        QCOMPARE(namesOf(runTask(provider.loadProxies())), QStringList{"U1"});
        write(file, nodes({"U1", "U2"}));
        QCOMPARE(namesOf(runTask(provider.loadProxies())), (QStringList{"U1", "U2"}));
    }

private:
    static void write(const QString &path, const QByteArray &text) {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(text), text.size());
    }

    QTemporaryDir m_dir;
    int m_count = 0;
};

QTEST_GUILESS_MAIN(TestProxyProvider)
#include "tst_proxy_provider.moc"
