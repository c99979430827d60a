/*
 * Logs an unawaited task's failure through customDebugPrint as "<what> failed: <error>".
 */
#include "platform/background_task.h"

#include "platform/custom_debug_print.h"

void BackgroundTask::logFailure(const QString &what, const QString &error) {
    customDebugPrint(what + QStringLiteral(" failed: ") + error);
}
