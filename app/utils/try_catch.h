#pragma once

#include <functional>

/// Runs action. An exception it throws is not passed on: its text and the stack of this call
/// are written to the developer log. True when the action completed.
bool tryCatch(const std::function<void()> &action);
