// The log viewer's reading, order, pause and resume, and one offscreen render of the page.

#include "engine/clash_engine.h"
#include "pages/log/log_viewer.h"
#include "shell/frame/units.h"
#include "utils/tests/test_support.h"

#include <QDir>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

class TestLogViewer : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_path;

    void write(const QByteArray &bytes, QIODevice::OpenMode mode = QIODevice::WriteOnly) {
        QFile file(m_path);
        QVERIFY(file.open(mode));
        file.write(bytes);
    }
    LogViewer::PathProvider provider() {
        return [this]() -> QCoro::Task<QString> { co_return QString(m_path); };
    }

private slots:
    void init() { m_path = m_dir.filePath(QString("%1.log").arg(QTest::currentTestFunction())); }

    void splitLines_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("lines");
        QTest::addRow("LF") << "a\nb\nc\n" << QStringList{"a", "b", "c"};
        QTest::addRow("CRLF") << "a\r\nb\r\n" << QStringList{"a", "b"};
        QTest::addRow("CR") << "a\rb" << QStringList{"a", "b"};
        QTest::addRow("empty lines kept") << "a\n\nb" << QStringList{"a", "", "b"};
        QTest::addRow("empty file") << "" << QStringList{};
    }
    void splitLines() {
        QFETCH(QString, text);
        QFETCH(QStringList, lines);
        QCOMPARE(LogViewer::splitLines(text), lines);
    }

    void newestLineFirstAndNoDoubling() {
        write("first\nsecond\nthird\n");
        LogViewer viewer(provider());
        runTask(viewer.readLogs());
        QCOMPARE(viewer.newestFirst(), (QStringList{"third", "second", "first"}));
        runTask(viewer.readLogs()); // each read starts from an empty list
        QCOMPARE(viewer.lines(), (QStringList{"first", "second", "third"}));
        QCOMPARE(viewer.logPath(), std::optional<QString>(m_path));
    }

    // A file that cannot be opened shows nothing; a malformed sequence ends the read, so the
    // lines before it are shown. The next read tries again.
    void unreadableFiles_data() {
        QTest::addColumn<QByteArray>("content"); // empty: no file
        QTest::addColumn<QStringList>("shown");
        QTest::addRow("missing file") << QByteArray() << QStringList();
        QTest::addRow("invalid UTF-8 on the second line")
            << QByteArray("ok\n\xff\xfe broken\nafter\n") << QStringList{"ok"};
        QTest::addRow("invalid UTF-8 on the first line")
            << QByteArray("\xc3(\nafter\n") << QStringList();
        QTest::addRow("character cut at the end")
            << QByteArray("ok\nlast \xe4\xb8") << QStringList{"ok"};
    }
    void unreadableFiles() {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, shown);
        if (content.isEmpty())
            QFile::remove(m_path);
        else
            write(content);
        LogViewer viewer(provider());
        runTask(viewer.readLogs());
        QCOMPARE(viewer.lines(), shown);
        write("now fine\n");
        runTask(viewer.readLogs());
        QCOMPARE(viewer.lines(), QStringList{"now fine"});
    }

    // Open reads at once and every 2 s; paused, nothing is read; resumed, the next read comes
    // after a full period.
    void pauseAndResume() {
        write("one\n");
        LogViewer viewer(provider());
        viewer.start();
        QVERIFY(viewer.timerRunning());
        QTRY_COMPARE(viewer.lines(), QStringList{"one"});
        write("two\n", QIODevice::Append);
        QTRY_COMPARE_WITH_TIMEOUT(viewer.lines(), (QStringList{"one", "two"}), 3500);

        viewer.toggleTimer();
        QVERIFY(!viewer.timerRunning());
        write("three\n", QIODevice::Append);
        QTest::qWait(2300);
        QCOMPARE(viewer.lines().size(), 2);

        viewer.toggleTimer();
        QVERIFY(viewer.timerRunning());
        QTest::qWait(1000);
        QCOMPARE(viewer.lines().size(), 2); // not yet: the first read comes after 2 s
        QTRY_COMPARE_WITH_TIMEOUT(viewer.lines().size(), 3, 2500);
    }

    void rendersOffscreen() {
        // The page reads the engine's log file.
        const QString path = runTask(ClashEngine::getLogFilePath());
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("INFO first line\nINFO second line\nWARN newest line\n");
        file.close();

        QQuickView view;
        QStringList warnings;
        connect(view.engine(), &QQmlEngine::warnings, this, [&](const QList<QQmlError> &list) {
            for (const auto &e : list)
                warnings << e.toString();
        });
        Units::instance()->setWindowWidth(390);
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.resize(390, 500);
        view.setSource(QUrl("qrc:/Orvanta/LogViewer.qml"));
        QVERIFY2(view.status() == QQuickView::Ready, qPrintable(warnings.join("\n")));
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        auto *controller = view.rootObject()->property("controller").value<LogViewer *>();
        QVERIFY(controller);
        QTRY_COMPARE(controller->newestFirst().value(0), QString("WARN newest line"));
        QTest::qWait(100);
        const QImage shot = view.grabWindow();
        shot.save(QCoreApplication::applicationDirPath() + "/log-viewer.png");
        auto *list = view.rootObject()->findChild<QQuickItem *>("logLines");
        QVERIFY(list);
        QCOMPARE(list->property("count").toInt(), 3);
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join("\n")));

        // Leaving the page stops the reading before the page goes, without a script error.
        bool stoppedBeforeGone = false;
        connect(controller, &LogViewer::timerRunningChanged, this,
                [&] { stoppedBeforeGone = !controller->timerRunning(); });
        QPointer<LogViewer> alive(controller);
        view.setSource(QUrl());
        QTRY_VERIFY(alive.isNull());
        QVERIFY(stoppedBeforeGone);
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join("\n")));
    }
};

QTEST_MAIN(TestLogViewer)
#include "tst_log_viewer.moc"
