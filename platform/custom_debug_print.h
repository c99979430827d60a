#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

#include <chrono>
#include <cstdio>
#include <optional>

/// Formats one log line: "[YYYY-MM-DD HH:MM:SS.mmm] message" in local time, with three more
/// microsecond digits only when they are not zero. An absent message is written as "null".
/// No line break is appended and nothing is wrapped or shortened.
QString formatLogLine(std::chrono::system_clock::time_point time,
                      const std::optional<QString> &message);

/// The application's log function: writes formatLogLine(now, message) as one line on standard
/// output (or the streams setDebugPrintStreams chose) and flushes it. wrapWidth is accepted for
/// callers that pass it and is ignored. Safe to call from any thread; each call is one write per
/// stream, so lines never interleave.
void customDebugPrint(const std::optional<QString> &message,
                      std::optional<int> wrapWidth = std::nullopt);

/// Where customDebugPrint writes from now on: every line goes whole to each stream given, none
/// drops the lines. Standard output until this is called. The streams must stay open while they
/// are in use. Tools whose standard output is their result (orvanta-cli) send the log elsewhere.
void setDebugPrintStreams(const QList<std::FILE *> &streams);

/// Routes every qDebug/qInfo/qWarning/qCritical/qFatal line (the app's and Qt's own) through
/// customDebugPrint, message text only. Returns the handler it replaced.
QtMessageHandler installCustomDebugPrint();
