#pragma once

#include <QString>

/// The call stack as text, for developer-log entries next to a caught error. C++ exceptions
/// carry no trace of where they were thrown, so this is the stack of the place that caught it.
class StackTrace {
public:
    /// One frame per line, innermost first, without this function's own frame.
    static QString current();
};
