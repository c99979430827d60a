#pragma once

#include <yaml-cpp/yaml.h>

#include <QString>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// Read-only view of a YAML mapping with merge keys resolved.
///
/// yaml-cpp 0.7 leaves `<<: *anchor` as a plain key named "<<". Real subscriptions
/// build their groups from anchors, so the view resolves it as YAML defines: keys
/// written in the mapping win over merged ones, and when "<<" holds a sequence of
/// mappings, a mapping earlier in the sequence wins over a later one. Nested merges
/// inside merged mappings are resolved too.
class YamlMapping {
public:
    /// `node` must be a mapping (check with isMapping first).
    explicit YamlMapping(const YAML::Node &node);

    static bool isMapping(const YAML::Node &node) { return node.IsMap(); }

    struct Entry {
        std::string_view key;
        YAML::Node value;
    };

    /// Entries in document order; merged keys follow the mapping's own keys.
    const std::vector<Entry> &entries() const { return m_entries; }
    bool empty() const { return m_entries.empty(); }

    /// The value under `key`, or a null node when the key is absent (no allocation).
    YAML::Node get(std::string_view key) const;
    bool has(std::string_view key) const;

    /// Nodes whose key is not a scalar; the reader refuses such mappings.
    bool hasNonScalarKey() const { return m_nonScalarKey; }

private:
    YamlMapping() = default;
    void collect(const YAML::Node &node, int depth, int &budget);

    std::vector<Entry> m_entries;
    bool m_nonScalarKey = false;
};

/// Scalar and "text form" helpers shared by the record readers.
namespace YamlText {
/// True for an absent key or a YAML null (`~`, `null`, nothing).
bool isAbsent(const YAML::Node &node);
/// The value as text: a scalar as written; a sequence or mapping in a flow-like
/// text form ("[a, b]", "{k: v}"); an absent value gives the empty text.
std::string toStdString(const YAML::Node &node);
QString toQString(const YAML::Node &node);
/// 1-based line of the node in the document, for error messages (0 when unknown).
int line(const YAML::Node &node);
/// A deep copy that shares no memory with the node's document: any yaml-cpp node keeps its
/// whole document alive, so a record that keeps a value keeps this. Aliases become copies;
/// a cycle, or nesting deeper than the merge depth, is cut off as null.
YAML::Node detached(const YAML::Node &node);
} // namespace YamlText
