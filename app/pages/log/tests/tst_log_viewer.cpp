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

// Each test writes its own file in a temporary directory and reads it through a LogViewer given
// that path, or through a LogTail directly.
class TestLogViewer : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_path;

    // WriteOnly truncates; pass Append to grow the file. The file closes when it goes out of
    // scope, before any read.
    void write(const QByteArray &bytes, QIODevice::OpenMode mode = QIODevice::WriteOnly) {
        QFile file(m_path);
        QVERIFY(file.open(mode));
        file.write(bytes);
    }
    LogViewer::PathProvider provider() {
        // Resolves at once to the current test's file, so the viewer reads that file.
        return [this]() -> QCoro::Task<QString> { co_return QString(m_path); };
    }

private slots:
    // Naming the file after the test function keeps each test's file apart in the shared temporary
    // directory.
    void init() { m_path = m_dir.filePath(QString("%1.log").arg(QTest::currentTestFunction())); }

    void lineEnds_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("lines");
        QTest::addRow("LF") << QByteArray("a\nb\nc\n") << QStringList{"a", "b", "c"};
        QTest::addRow("CRLF") << QByteArray("a\r\nb\r\n") << QStringList{"a", "b"};
        // A lone CR ends a line, and the final text without an end still shows as an unfinished
        // line.
        QTest::addRow("CR") << QByteArray("a\rb") << QStringList{"a", "b"};
        QTest::addRow("empty lines kept") << QByteArray("a\n\nb") << QStringList{"a", "", "b"};
        // An empty file yields no lines.
        QTest::addRow("empty file") << QByteArray("") << QStringList{};
    }
    void lineEnds() {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, lines);
        write(text);
        LogViewer viewer(provider());
        runTask(viewer.readLogs());
        QCOMPARE(viewer.lines(), lines);
    }

    // Appends show as they come; a line still being written shows and is completed later,
    // and a CRLF split between two reads makes no empty line.
    void followsAGrowingFile() {
        write("a\n");
        LogViewer viewer(provider());
        const auto appendAndRead = [&](const QByteArray &bytes) {
            write(bytes, QIODevice::Append);
            runTask(viewer.readLogs());
            return viewer.lines();
        };
        runTask(viewer.readLogs());
        QCOMPARE(viewer.lines(), QStringList{"a"});
        // 'c' has no line end yet, so it shows as an unfinished line.
        QCOMPARE(appendAndRead("b\nc"), (QStringList{"a", "b", "c"}));
        // The unfinished 'c' is read again together with 'd\n' and replaces the last line,
        // becoming 'cd'.
        QCOMPARE(appendAndRead("d\n"), (QStringList{"a", "b", "cd"}));
        // A CR at the very end waits for a possible LF, but the text before it shows as
        // unfinished.
        QCOMPARE(appendAndRead("e\r"), (QStringList{"a", "b", "cd", "e"}));
        // The LF joins the held CR into one CRLF, so no empty line appears between 'e' and 'f'.
        QCOMPARE(appendAndRead("\nf\n"), (QStringList{"a", "b", "cd", "e", "f"}));
        // Nothing appended: the size equals the offset and the step changes nothing.
        QCOMPARE(appendAndRead(""), (QStringList{"a", "b", "cd", "e", "f"}));
    }

    // A step reads only what follows the last one: a change further back goes unread.
    void readsOnlyWhatIsNew() {
        QByteArray early;
        for (int i = 0; i < 20; ++i)
            early += "early line " + QByteArray::number(i) + "\n";
        write(early);
        LogTail tail(m_path);
        QCOMPARE(tail.advance().lines.size(), 20);
        {
            QFile file(m_path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            // Overwrites the first bytes in place. The size is unchanged and the kAnchorBytes
            // before the read position still match, so the tail does not restart.
            file.write("EARLY"); // far before the last read position
        }
        write("new\n", QIODevice::Append);
        const LogTail::Step step = tail.advance();
        QVERIFY(!step.restarted);
        QCOMPARE(step.lines, QStringList{"new"});
        // The size now equals the offset, so the step brings no lines.
        QVERIFY(tail.advance().lines.isEmpty());
    }

    // A file cut short, written anew or replaced under its name is read from its start.
    void startsOver_data() {
        QTest::addColumn<QString>("how");
        QTest::addRow("truncated") << "truncated";
        QTest::addRow("rewritten longer") << "rewritten";
        QTest::addRow("rotated") << "rotated";
        QTest::addRow("deleted, then created") << "deleted";
    }
    void startsOver() {
        QFETCH(QString, how);
        write("old 1\nold 2\nold 3\n");
        LogViewer viewer(provider());
        runTask(viewer.readLogs());
        QCOMPARE(viewer.lines().size(), 3);
        if (how == u"truncated") {
            // Shorter than the offset already read, so the size check restarts the tail.
            write("new 1\n");
        } else if (how == u"rewritten") {
            // Longer than before, but the bytes before the old offset no longer match the anchor,
            // so the tail restarts.
            write("new 1\nnew 2\nnew 3\nnew 4\n");
        } else if (how == u"rotated") {
            // The new file under the old name has another inode, which restarts the tail.
            QVERIFY(QFile::rename(m_path, m_path + ".1"));
            write("new 1\n");
        } else {
            // A missing file fails to open, which restarts the tail and empties the shown lines.
            QVERIFY(QFile::remove(m_path));
            runTask(viewer.readLogs());
            QVERIFY(viewer.lines().isEmpty());
            write("new 1\n");
        }
        runTask(viewer.readLogs());
        QVERIFY2(!viewer.lines().isEmpty() && viewer.lines().first() == "new 1",
                 qPrintable(viewer.lines().join(" | ")));
        QVERIFY(!viewer.lines().join("").contains("old"));
    }

    // However long the log, the viewer keeps the newest kMaxLines lines, and a file far larger
    // than one read is read from its newest part, starting at a whole line.
    void keepsOnlyTheNewest() {
        // 150 lines more than are kept, so the first 150 must be dropped from the front.
        const int total = int(LogViewer::kMaxLines) + 150;
        QByteArray text;
        for (int i = 0; i < total; ++i)
            text += "line " + QByteArray::number(i) + "\n";
        write(text);
        LogViewer viewer(provider());
        runTask(viewer.readLogs());
        QCOMPARE(viewer.lines().size(), LogViewer::kMaxLines);
        QCOMPARE(viewer.lines().first(), "line 150");
        QCOMPARE(viewer.newestFirst().first(), QStringLiteral("line %1").arg(total - 1));

        // One more line pushes out the oldest kept one, moving the first kept line from 150 to
        // 151.
        write("line last\n", QIODevice::Append);
        runTask(viewer.readLogs());
        QCOMPARE(viewer.lines().size(), LogViewer::kMaxLines);
        QCOMPARE(viewer.lines().first(), "line 151");
        QCOMPARE(viewer.lines().last(), "line last");
    }
    void hugeFileIsReadFromItsNewestPart() {
        const QByteArray filler(90, 'x');
        QByteArray text;
        int count = 0;
        // Three times the read limit, so one step reads only the newest kMaxReadBytes and skips
        // the cut line at its start.
        while (text.size() < 3 * LogTail::kMaxReadBytes)
            text += "line " + QByteArray::number(count++) + " " + filler + "\n";
        write(text);
        LogViewer viewer(provider());
        runTask(viewer.readLogs());
        const QStringList lines = viewer.lines();
        QVERIFY(!lines.isEmpty());
        QVERIFY(lines.size() <= LogViewer::kMaxLines);
        QCOMPARE(lines.last(), QStringLiteral("line %1 ").arg(count - 1) + filler);
        for (const QString &line : lines)
            QVERIFY2(line.startsWith("line ") && line.endsWith(filler), qPrintable(line));
        qsizetype chars = 0;
        for (const QString &line : lines)
            chars += line.size();
        // All lines are ASCII, so characters equal bytes, and the kept text cannot exceed what one
        // step read.
        QVERIFY(chars <= LogTail::kMaxReadBytes);
    }

    void newestLineFirstAndNoDoubling() {
        write("first\nsecond\nthird\n");
        LogViewer viewer(provider());
        runTask(viewer.readLogs());
        QCOMPARE(viewer.newestFirst(), (QStringList{"third", "second", "first"}));
        // The second read finds the size equal to the offset, so the lines stay as they were and
        // nothing is added twice.
        runTask(viewer.readLogs()); // each read starts from an empty list
        QCOMPARE(viewer.lines(), (QStringList{"first", "second", "third"}));
        // The path resolved by the first read is kept.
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
        // WriteOnly truncates the file, so the next read sees either a shorter file, a changed
        // anchor or an offset of 0. In each case only the new line shows.
        write("now fine\n");
        runTask(viewer.readLogs());
        QCOMPARE(viewer.lines(), QStringList{"now fine"});
    }

    // Open reads at once and every 2 s; paused, nothing is read; resumed, the next read comes
    // after a full period.
    void pauseAndResume() {
        write("one\n");
        LogViewer viewer(provider());
        // start() reads once right away and starts the 2 s timer.
        viewer.start();
        QVERIFY(viewer.timerRunning());
        QTRY_COMPARE(viewer.lines(), QStringList{"one"});
        write("two\n", QIODevice::Append);
        // A bit more than one period, so the timer's read can bring the appended line.
        QTRY_COMPARE_WITH_TIMEOUT(viewer.lines(), (QStringList{"one", "two"}), 3500);

        viewer.toggleTimer();
        QVERIFY(!viewer.timerRunning());
        write("three\n", QIODevice::Append);
        // Longer than a period, so a stopped timer is shown to bring no read.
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
        // Waits until the first read has finished; the newest line comes first.
        QTRY_COMPARE(controller->newestFirst().value(0), QString("WARN newest line"));
        QTest::qWait(100);
        const QImage shot = view.grabWindow();
        shot.save(QCoreApplication::applicationDirPath() + "/log-viewer.png");
        auto *list = view.rootObject()->findChild<QQuickItem *>("logLines");
        QVERIFY(list);
        // Three lines in the file make three entries in the list.
        QCOMPARE(list->property("count").toInt(), 3);
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join("\n")));

        // Leaving the page stops the reading before the page goes, without a script error.
        bool stoppedBeforeGone = false;
        // Records whether the timer was already stopped when its running state last changed.
        connect(controller, &LogViewer::timerRunningChanged, this,
                [&] { stoppedBeforeGone = !controller->timerRunning(); });
        QPointer<LogViewer> alive(controller);
        // Clearing the source destroys the page and its controller; the timer must stop on the
        // way.
        view.setSource(QUrl());
        QTRY_VERIFY(alive.isNull());
        QVERIFY(stoppedBeforeGone);
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join("\n")));
    }
};

QTEST_MAIN(TestLogViewer)
#include "tst_log_viewer.moc"
