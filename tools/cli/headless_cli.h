#pragma once

#include <QStringList>

/// The desktop app's operations without a window, over the same store and working directory:
/// add, list, use, remove, refresh, mode, select, status, test, run.
namespace HeadlessCli {

/// Whether args[0] names one of these commands.
bool handles(const QStringList &args);
/// Runs the command on the event loop of the running QCoreApplication; the process exit code.
int run(const QStringList &args);

extern const char *const kUsage;

} // namespace HeadlessCli
