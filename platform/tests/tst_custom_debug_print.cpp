/*
 * Tests the timestamped log-line formatter and printer. formatLogLine is checked against fixed
 * local times. customDebugPrint, the Qt message handler from installCustomDebugPrint and
 * setDebugPrintStreams are checked on real output, caught by pointing standard output at a
 * temporary file through StdoutCapture. Each expected line is a bracketed local stamp, one blank
 * and the message text as given, ended by a single line break; an absent message prints as "null".
 * Tests that install the handler put the previous one back before finishing the capture, so later
 * tests log as before.
 */
#include "platform/custom_debug_print.h"
#include "stdout_capture.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QTest>

#include <thread>
#include <vector>

using namespace std::chrono;

namespace {

// Matches the bracketed stamp and the blank after it. The fraction has three digits for a whole
// millisecond and six when microseconds are present, as the formatsLine rows expect.
const QString stampPattern =
    QStringLiteral(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.(\d{3}|\d{6})\] )");

// toMSecsSinceEpoch reads date and time as local time, so the expected strings hold in any time
// zone. The extra microseconds are added after the millisecond conversion: for example,
// 23:59:59.999 plus 1 gives the fraction .999001.
system_clock::time_point localTime(const QDate &date, const QTime &time, int extraMicros) {
    const QDateTime local(date, time);
    return system_clock::time_point(milliseconds(local.toMSecsSinceEpoch())) +
           microseconds(extraMicros);
}

// Used to check that a message logged through a category is printed without any category or level
// prefix.
Q_LOGGING_CATEGORY(testCategory, "orvanta.test")

} // namespace

class CustomDebugPrintTest : public QObject {
    Q_OBJECT

  private slots:
    void formatsLine_data();
    void formatsLine();
    void printsOneFlushedLine();
    void routesQtMessagesWithoutDecorations();
    void keepsLinesWholeAcrossThreads();
    void writesToTheStreamsChosen();
};

void CustomDebugPrintTest::formatsLine_data() {
    QTest::addColumn<QDate>("date");
    QTest::addColumn<QTime>("time");
    QTest::addColumn<int>("extraMicros");
    QTest::addColumn<std::optional<QString>>("message");
    QTest::addColumn<QString>("expected");

    const QDate day(2024, 3, 7);
    QTest::addRow("whole millisecond has three digits")
        << day << QTime(9, 5, 2, 40) << 0 << std::optional<QString>(QStringLiteral("hello"))
        << QStringLiteral("[2024-03-07 09:05:02.040] hello");
    QTest::addRow("microseconds add three digits")
        << day << QTime(23, 59, 59, 999) << 1 << std::optional<QString>(QStringLiteral("x"))
        << QStringLiteral("[2024-03-07 23:59:59.999001] x");
    QTest::addRow("microseconds under one millisecond")
        << day << QTime(0, 0, 0, 0) << 5 << std::optional<QString>(QStringLiteral("x"))
        << QStringLiteral("[2024-03-07 00:00:00.000005] x");
    QTest::addRow("absent message is null")
        << day << QTime(12, 0, 0, 0) << 0 << std::optional<QString>()
        << QStringLiteral("[2024-03-07 12:00:00.000] null");
    QTest::addRow("empty message keeps the blank")
        << day << QTime(12, 0, 0, 0) << 0 << std::optional<QString>(QString())
        << QStringLiteral("[2024-03-07 12:00:00.000] ");
    // Here the time point lies before the epoch, so its offset is negative. The row still expects
    // second 58 with fraction .250500 (250 ms plus 500 µs), so the formatter must not split the
    // negative offset in a way that moves the second or the fraction.
    QTest::addRow("before 1970 rounds down") << QDate(1969, 12, 31) << QTime(23, 59, 58, 250) << 500
                                             << std::optional<QString>(QStringLiteral("old"))
                                             << QStringLiteral("[1969-12-31 23:59:58.250500] old");

    // Line breaks, indentation, CJK text and an emoji must pass through unescaped and byte for
    // byte.
    const QString multiline = QStringLiteral("first line\n  second line\n切换节点失败 🇭🇰");
    QTest::addRow("multiline text is kept as it is")
        << day << QTime(1, 2, 3, 4) << 0 << std::optional<QString>(multiline)
        << QStringLiteral("[2024-03-07 01:02:03.004] ") + multiline;
    const QString longText = QString(5000, QLatin1Char('a')) + QStringLiteral(" end");
    QTest::addRow("long text is neither wrapped nor shortened")
        << day << QTime(1, 2, 3, 4) << 0 << std::optional<QString>(longText)
        << QStringLiteral("[2024-03-07 01:02:03.004] ") + longText;
}

void CustomDebugPrintTest::formatsLine() {
    QFETCH(QDate, date);
    QFETCH(QTime, time);
    QFETCH(int, extraMicros);
    QFETCH(std::optional<QString>, message);
    QFETCH(QString, expected);

    // formatLogLine returns the line without its trailing break.
    QCOMPARE(formatLogLine(localTime(date, time, extraMicros), message), expected);
}

void CustomDebugPrintTest::printsOneFlushedLine() {
    // Taken before the capture starts; the stamp read back below must lie close to it.
    const QDateTime before = QDateTime::currentDateTime();
    StdoutCapture capture;
    // The quotes must appear as written, not escaped.
    customDebugPrint(QStringLiteral("switched \"GLOBAL\""), 80);
    customDebugPrint(std::nullopt);
    const QString output = QString::fromUtf8(capture.finish());

    const QStringList lines = output.split(QLatin1Char('\n'));
    // Splitting "a\nb\n" on line breaks gives three parts, so three parts with an empty last one
    // means exactly two lines, each ended by a break.
    QCOMPARE(lines.size(), 3); // two lines and nothing after the last break
    QVERIFY(lines.last().isEmpty());
    QVERIFY2(QRegularExpression(QStringLiteral("^") + stampPattern +
                                QStringLiteral("switched \"GLOBAL\"$"))
                 .match(lines[0])
                 .hasMatch(),
             qPrintable(lines[0]));
    QVERIFY2(QRegularExpression(QStringLiteral("^") + stampPattern + QStringLiteral("null$"))
                 .match(lines[1])
                 .hasMatch(),
             qPrintable(lines[1]));

    // The stamp is the local time of the call.
    const QDateTime stamped =
        QDateTime::fromString(lines[0].mid(1, 23), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    QVERIFY(stamped.isValid());
    // The stamp must fall within 5 seconds of the moment taken before printing.
    QVERIFY(qAbs(stamped.msecsTo(before)) < 5000);
}

void CustomDebugPrintTest::routesQtMessagesWithoutDecorations() {
    StdoutCapture capture;
    const QtMessageHandler previous = installCustomDebugPrint();
    // The qDebug stream puts a blank between its operands, so this prints "debug 1".
    qDebug() << "debug" << 1;
    qInfo("info %d", 2);
    qWarning("warning");
    qCritical("critical");
    qCWarning(testCategory) << "from a category";
    // The old handler is restored before the capture ends, so later output leaves the custom
    // handler.
    qInstallMessageHandler(previous);
    const QString output = QString::fromUtf8(capture.finish());

    const QStringList expected = {QStringLiteral("debug 1"), QStringLiteral("info 2"),
                                  QStringLiteral("warning"), QStringLiteral("critical"),
                                  QStringLiteral("from a category")};
    QStringList lines = output.split(QLatin1Char('\n'));
    // The last part must be empty, which means the output ended with a line break.
    QVERIFY(lines.takeLast().isEmpty());
    QCOMPARE(lines.size(), expected.size());
    const QRegularExpression stamp(QStringLiteral("^") + stampPattern);
    for (int i = 0; i < lines.size(); ++i) {
        QVERIFY2(stamp.match(lines[i]).hasMatch(), qPrintable(lines[i]));
        // capturedLength is the length of the stamp prefix. What follows it must equal the message
        // exactly, with nothing added.
        QCOMPARE(lines[i].mid(stamp.match(lines[i]).capturedLength()), expected[i]);
    }
}

// Four threads write 300 lines each, 1200 in all. They alternate between printing directly and
// going through qWarning and the handler. The 200 x's make a line written in pieces visible as a
// broken match.
void CustomDebugPrintTest::keepsLinesWholeAcrossThreads() {
    constexpr int threadCount = 4;
    constexpr int linesPerThread = 300;
    StdoutCapture capture;
    const QtMessageHandler previous = installCustomDebugPrint();
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < threadCount; ++t) {
            threads.emplace_back([t] {
                for (int i = 0; i < linesPerThread; ++i) {
                    if (i % 2 == 0) {
                        customDebugPrint(QStringLiteral("thread %1 line %2 ").arg(t).arg(i) +
                                         QString(200, QLatin1Char('x')));
                    } else {
                        qWarning("thread %d line %d %s", t, i, QByteArray(200, 'x').constData());
                    }
                }
            });
        }
    }
    qInstallMessageHandler(previous);
    const QString output = QString::fromUtf8(capture.finish());

    QStringList lines = output.split(QLatin1Char('\n'));
    QVERIFY(lines.takeLast().isEmpty());
    QCOMPARE(lines.size(), threadCount * linesPerThread);
    const QRegularExpression whole(QStringLiteral("^") + stampPattern +
                                   QStringLiteral(R"(thread \d line \d+ x{200}$)"));
    for (const QString &line : lines) {
        // Only the first 120 characters are shown, so a failure message stays readable.
        QVERIFY2(whole.match(line).hasMatch(), qPrintable(line.left(120)));
    }
}

void CustomDebugPrintTest::writesToTheStreamsChosen() {
    QTemporaryFile first;
    QTemporaryFile second;
    QVERIFY(first.open() && second.open());
    // Each stream gets a duplicated descriptor, so fclose below closes only the duplicate. The
    // QTemporaryFile handle stays valid for reading back.
    std::FILE *firstStream = ::fdopen(::dup(first.handle()), "a");
    std::FILE *secondStream = ::fdopen(::dup(second.handle()), "a");
    QVERIFY(firstStream && secondStream);

    StdoutCapture capture;
    setDebugPrintStreams({firstStream, secondStream});
    customDebugPrint(QStringLiteral("to both"));
    // An empty list of streams drops output: "dropped" must appear nowhere.
    setDebugPrintStreams({});
    customDebugPrint(QStringLiteral("dropped"));
    // Standard output becomes the stream again, so the capture holds only the last line and later
    // tests print as usual.
    setDebugPrintStreams({stdout});
    customDebugPrint(QStringLiteral("back on stdout"));
    const QByteArray out = capture.finish();
    // fclose flushes any buffered text before the files are read.
    std::fclose(firstStream);
    std::fclose(secondStream);

    for (QTemporaryFile *file : {&first, &second}) {
        file->seek(0);
        const QByteArray written = file->readAll();
        // Each file holds exactly one line, "to both", so nothing printed after the streams
        // changed reached it.
        QVERIFY2(written.endsWith("] to both\n") && written.count('\n') == 1, written.constData());
    }
    QVERIFY2(out.endsWith("] back on stdout\n") && out.count('\n') == 1, out.constData());
}

QTEST_GUILESS_MAIN(CustomDebugPrintTest)
#include "tst_custom_debug_print.moc"
