/*
 * Captures at most 32 return addresses and turns each into a symbol line, skipping frame 0, this
 * function.
 */
#include "utils/stack_trace.h"

#include <QStringList>

#include <cstdlib>
#include <execinfo.h>

QString StackTrace::current() {
    void *frames[32];
    const int count = backtrace(frames, 32);
    char **symbols = backtrace_symbols(frames, count);
    if (!symbols)
        return {};
    QStringList lines;
    for (int i = 1; i < count; ++i)
        lines.append(QString::fromLocal8Bit(symbols[i]));
    // One block holds every string.
    std::free(symbols);
    return lines.join(u'\n');
}
