#pragma once
#include <string>

namespace core {

/// `s` with A-Z made a-z and every other byte left alone: names, keywords and cipher names
/// compare this way whatever the process's locale.
inline std::string ascii_lower(std::string s) {
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

} // namespace core
