// The line reader for YAML rule providers against yaml-cpp: whatever the line reader takes,
// the provider must end up with the entries the general reader would have given it, and the
// general reader must take the document too.
#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "provider/plain_payload.h"

namespace {
// An entry as the provider keeps it: spaces and one pair of quotes around it taken off.
std::string kept(std::string s) {
    auto not_space = [](unsigned char c) { return !std::isspace(c); };
    s.erase(s.begin(), std::find_if(s.begin(), s.end(), not_space));
    s.erase(std::find_if(s.rbegin(), s.rend(), not_space).base(), s.end());
    if (s.size() >= 2 && (s.front() == '\'' || s.front() == '"') && s.back() == s.front())
        s = s.substr(1, s.size() - 2);
    return s;
}

// The provider drops empty entries (and, from yaml-cpp, items that are not scalars).
void keep(std::vector<std::string> &entries, std::string entry) {
    if (auto k = kept(std::move(entry)); !k.empty())
        entries.push_back(std::move(k));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    std::vector<std::string> by_lines;
    if (!core::read_plain_payload(text, by_lines))
        return 0; // left to yaml-cpp: nothing to compare

    YAML::Node root;
    try {
        root = YAML::Load(text);
    } catch (const YAML::Exception &) {
        __builtin_trap(); // the line reader took a document the general reader refuses
    }
    YAML::Node payload = root.IsMap() ? root["payload"] : YAML::Node();
    if (!payload || !(payload.IsSequence() || payload.IsNull()))
        __builtin_trap();
    std::vector<std::string> by_yaml, by_provider;
    for (const auto &item : payload)
        if (item.IsScalar())
            keep(by_yaml, item.Scalar());
    for (auto &item : by_lines)
        keep(by_provider, std::move(item));
    if (by_yaml != by_provider)
        __builtin_trap();
    return 0;
}
