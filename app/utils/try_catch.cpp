#include "utils/try_catch.h"

#include "utils/stack_trace.h"

#include <QDebug>

#include <exception>

bool tryCatch(const std::function<void()> &action) {
    try {
        action();
        return true;
    } catch (const std::exception &error) {
        qWarning().noquote() << error.what();
    } catch (...) {
        qWarning().noquote() << "unknown error";
    }
    qWarning().noquote() << StackTrace::current();
    return false;
}
