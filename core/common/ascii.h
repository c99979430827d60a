#pragma once
#include <string>
#include <string_view>

namespace core {

/// `s` with A-Z made a-z and every other byte left alone: names, keywords and cipher names
/// compare this way whatever the process's locale.
inline std::string ascii_lower(std::string s) {
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

/// `s` without the ASCII white space around it (space, tab, line breaks, \v, \f).
inline std::string_view ascii_trim(std::string_view s) {
    auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

} // namespace core
