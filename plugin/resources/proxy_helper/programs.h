#pragma once

#include <optional>
#include <string>
#include <vector>

// Running the desktop's settings tools: argument vectors, never a shell.

/// The first executable called name on PATH.
std::optional<std::string> findProgram(const std::string &name);

/// Runs program with args and returns its exit status (127 when it could not start, 128 when it
/// did not exit normally). quiet hides its output (probes).
int runProgram(const std::string &program, const std::vector<std::string> &args,
               bool quiet = false);

/// Runs program with args and returns what it printed, without its final line break; nothing
/// when it could not run or failed.
std::optional<std::string> readProgram(const std::string &program,
                                       const std::vector<std::string> &args);
