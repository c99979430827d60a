#pragma once

#include <fstream>
#include <string>

/// A figure of this process from /proc/self/status ("VmRSS:", "VmHWM:" ...), in kB; -1 when
/// the field is missing.
inline long statusKb(const char *field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t len = std::char_traits<char>::length(field);
    while (std::getline(status, line)) {
        if (line.compare(0, len, field) == 0)
            return std::stol(line.substr(len + 1));
    }
    return -1;
}
