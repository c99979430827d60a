#include "rules/plain_payload.h"

#include <algorithm>
#include <cctype>

namespace core {

std::string provider_entry(std::string s) {
    auto not_space = [](unsigned char c) { return !std::isspace(c); };
    s.erase(s.begin(), std::find_if(s.begin(), s.end(), not_space));
    s.erase(std::find_if(s.rbegin(), s.rend(), not_space).base(), s.end());
    if (s.size() >= 2 && (s.front() == '\'' || s.front() == '"') && s.back() == s.front())
        s = s.substr(1, s.size() - 2);
    return s;
}

bool read_plain_payload(std::string_view text, std::vector<std::string> &out) {
    out.clear();
    auto is_blank_or_comment = [](std::string_view line) {
        auto first = line.find_first_not_of(' ');
        return first == std::string_view::npos || line[first] == '#';
    };
    auto scalar_of = [](std::string_view item, std::string &value) {
        if (item.empty())
            return false;
        if (item.front() == '\'') {
            if (item.size() < 2 || item.back() != '\'')
                return false;
            value.clear();
            auto inner = item.substr(1, item.size() - 2);
            for (std::size_t i = 0; i < inner.size(); ++i) {
                if (inner[i] == '\'' && (i + 1 == inner.size() || inner[++i] != '\''))
                    return false; // a lone quote: not one scalar
                value += inner[i];
            }
            return true;
        }
        if (item.front() == '"') {
            if (item.size() < 2 || item.back() != '"')
                return false;
            auto inner = item.substr(1, item.size() - 2);
            if (inner.find_first_of("\\\"") != inner.npos)
                return false; // escapes: left to the general reader
            value.assign(inner);
            return true;
        }
        if (std::string_view("-?:,[]{}#&*!|>%@`").find(item.front()) != std::string_view::npos ||
            item.find(": ") != item.npos || item.find(" #") != item.npos || item.back() == ':' ||
            item == "~" || item == "null" || item == "Null" || item == "NULL")
            return false;
        value.assign(item);
        return true;
    };
    bool in_payload = false;
    std::size_t dash_column = std::string_view::npos; // every item starts where the first did
    std::string value;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r')
            line.remove_suffix(1); // CRLF; a lone CR is left to the YAML reader
        // Tabs, and control characters the YAML reader takes as blanks or as the end of the
        // text (NUL, 0x04).
        if (std::any_of(line.begin(), line.end(), [](char c) { return c >= 0 && c < 0x20; }))
            return false;
        if (is_blank_or_comment(line))
            continue;
        if (!in_payload) {
            auto key = line.substr(0, line.find_last_not_of(' ') + 1);
            if (key != "payload:")
                return false;
            in_payload = true;
            continue;
        }
        auto dash = line.find_first_not_of(' ');
        if (dash_column == std::string_view::npos)
            dash_column = dash;
        if (dash != dash_column || line.compare(dash, 2, "- ") != 0)
            return false;
        auto item = line.substr(dash + 2);
        item.remove_prefix(std::min(item.find_first_not_of(' '), item.size()));
        item = item.substr(0, item.find_last_not_of(' ') + 1);
        if (!scalar_of(item, value))
            return false;
        out.push_back(value);
    }
    return in_payload;
}

} // namespace core
