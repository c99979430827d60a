#pragma once

#include <QStringList>

/// The desktop app's operations without a window, over the same store and working directory:
/// add, list, use, remove, refresh, mode, select, status, test, run; and connections and close
/// on the core that runs.
namespace HeadlessCli {

/// Whether args[0] names one of these commands.
bool handles(const QStringList &args);
/// Runs the command on the event loop of the running QCoreApplication; the process exit code.
/// The log lines go to logFilePath(), and with verbose to standard error as well.
int run(const QStringList &args, bool verbose);

/// The usage lines of these commands.
extern const char *const kUsage;
/// Where the commands' log lines go.
QString logFilePath();
/// What goes to standard output, standard error and the log file, for the help text.
QString outputNote();

} // namespace HeadlessCli
