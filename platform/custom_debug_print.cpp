/*
 * Writes timestamped log lines to a list of C streams that one process-wide mutex guards.
 * formatLogLine builds the text. customDebugPrint stamps it with the current time, adds a line
 * break and writes it to every stream in the list. setDebugPrintStreams swaps that list under the
 * same mutex, and installCustomDebugPrint routes Qt's message handler into customDebugPrint, so
 * Qt's own logging takes the same path.
 */
#include "platform/custom_debug_print.h"

#include <QByteArray>

#include <cstdio>
#include <ctime>
#include <mutex>
#include <vector>

namespace {

// Function-local statics are built on first use, whatever the order of static initialisation
// across files.
std::mutex &streamsMutex() {
    static std::mutex mutex;
    return mutex;
}

std::vector<std::FILE *> &streams() {
    static std::vector<std::FILE *> list{stdout};
    return list;
}

} // namespace

QString formatLogLine(std::chrono::system_clock::time_point time,
                      const std::optional<QString> &message) {
    using namespace std::chrono;
    // floor, not duration_cast: times before the epoch must not round towards it.
    const auto seconds = floor<std::chrono::seconds>(time);
    // The sub-second part in whole microseconds, from 0 to 999999: for 12:00:00.123456 this is
    // 123456, which gives 123 milliseconds and 456 more microseconds.
    const auto micros = duration_cast<microseconds>(time - seconds).count();
    const std::time_t epochSeconds = system_clock::to_time_t(seconds);
    std::tm local{};
    localtime_r(&epochSeconds, &local);

    char stamp[40];
    const int millis = int(micros / 1000);
    const int restMicros = int(micros % 1000);
    int length = std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03d",
                               local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                               local.tm_min, local.tm_sec, millis);
    // The extra digits appear only when they are not zero: 123456 µs prints as .123456, and 123000
    // µs prints as .123.
    if (restMicros != 0) {
        std::snprintf(stamp + length, sizeof stamp - size_t(length), "%03d", restMicros);
    }

    QString line;
    const QString text = message.value_or(QStringLiteral("null"));
    line.reserve(int(sizeof stamp) + text.size() + 3);
    line += QLatin1Char('[');
    line += QLatin1String(stamp);
    line += QLatin1String("] ");
    line += text;
    return line;
}

void customDebugPrint(const std::optional<QString> &message, std::optional<int> wrapWidth) {
    // The line is never wrapped; the parameter only keeps the signature that callers pass.
    Q_UNUSED(wrapWidth);
    QByteArray bytes = formatLogLine(std::chrono::system_clock::now(), message).toUtf8();
    bytes += '\n';
    // One mutex over the whole loop serialises this function's callers and keeps the stream list
    // from changing mid-line; an empty list writes nothing.
    const std::lock_guard guard(streamsMutex());
    for (std::FILE *stream : streams()) {
        // Holding the stream lock across write and flush keeps a line whole even when Qt or
        // code outside this function prints at the same moment.
        flockfile(stream);
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
        std::fflush(stream);
        funlockfile(stream);
    }
}

void setDebugPrintStreams(const QList<std::FILE *> &targets) {
    const std::lock_guard guard(streamsMutex());
    // Replaces the list under the same mutex, so a line already being written finishes on the old
    // streams; an empty list silences the log.
    streams().assign(targets.begin(), targets.end());
}

namespace {

// Drops the message type and context, so a warning and a debug line come out in the same form.
void messageHandler(QtMsgType, const QMessageLogContext &, const QString &message) {
    customDebugPrint(message);
}

} // namespace

QtMessageHandler installCustomDebugPrint() {
    return qInstallMessageHandler(messageHandler);
}
