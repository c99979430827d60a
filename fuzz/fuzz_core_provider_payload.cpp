// The line reader for YAML rule providers against yaml-cpp: whatever the line reader takes,
// the provider must end up with the entries the general reader would have given it, and the
// general reader must take the document too.
#include <string>
#include <string_view>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "rules/plain_payload.h"

namespace {
// The provider drops empty entries (and, from yaml-cpp, items that are not scalars).
void keep(std::vector<std::string> &entries, std::string entry) {
    if (auto kept = core::provider_entry(std::move(entry)); !kept.empty())
        entries.push_back(std::move(kept));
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
