/*
 * Flattens a YAML mapping into a list of key/value entries with "<<" merge keys resolved, and
 * provides node helpers for text form, line numbers and deep copies. The constructor starts
 * collect with one budget that every nested call shares. collect records the mapping's own scalar
 * keys first, then appends each merge source's entries whose key is not yet present. That is why
 * own keys beat merged ones and earlier sources beat later ones. appendText and copyOf walk nodes
 * under the same depth limit, and copyOf also counts nodes, so structures built from aliases stay
 * bounded.
 */
#include "clash/yaml_mapping.h"

#include <algorithm>

namespace {
// Aliases can make a merge refer back to an enclosing mapping, or fan out into
// exponentially many visits: bound both the depth and the mappings visited.
constexpr int kMaxMergeDepth = 32;
// One budget for a whole view, passed by reference through the recursion: each visited mapping
// costs one, so alias fan-out is capped in total rather than per level.
constexpr int kMaxMergedMappings = 4096;
// Text forms of hostile values (aliases nesting aliases) stop growing here.
constexpr size_t kMaxTextForm = 64 * 1024;
} // namespace

YamlMapping::YamlMapping(const YAML::Node &node) {
    int budget = kMaxMergedMappings;
    collect(node, 0, budget);
}

void YamlMapping::collect(const YAML::Node &node, int depth, int &budget) {
    if (depth > kMaxMergeDepth || budget <= 0 || !node.IsMap())
        return;
    // Spent before any merge is followed, so a mapping without merges still counts against the
    // budget.
    --budget;
    // The search for repeated keys starts here, so it only looks at entries this call added.
    const size_t ownStart = m_entries.size();
    std::vector<YAML::Node> merges;
    for (auto it = node.begin(); it != node.end(); ++it) {
        if (!it->first.IsScalar()) {
            m_nonScalarKey = true;
            continue;
        }
        const std::string &key = it->first.Scalar();
        // A "<<" key whose tag is "!" is kept as an ordinary key instead of a merge.
        if (key == "<<" && it->first.Tag() != "!") {
            merges.push_back(it->second);
            continue;
        }
        // A key repeated within one mapping: the later one wins, like a JSON decoder.
        auto existing = std::find_if(m_entries.begin() + ownStart, m_entries.end(),
                                     [&](const Entry &e) { return e.key == key; });
        // For example, {a: 1, a: 2} gives one entry a: 2, at the position where a first appeared.
        if (existing != m_entries.end())
            existing->value = it->second;
        else
            m_entries.push_back({key, it->second});
    }
    for (const YAML::Node &merge : merges) {
        std::vector<YAML::Node> sources;
        if (merge.IsSequence()) {
            for (const YAML::Node &item : merge)
                sources.push_back(item);
        } else
            sources.push_back(merge);
        for (const YAML::Node &source : sources) {
            if (!source.IsMap())
                continue;
            // A fresh view at depth + 1 with the same budget, so nested merges inside the source
            // are resolved before its entries are folded in.
            YamlMapping merged;
            merged.collect(source, depth + 1, budget);
            for (const Entry &e : merged.m_entries) {
                // For example, own {a: 1} with << [{a: 2, b: 3}, {b: 4, c: 5}] gives a: 1, b: 3,
                // c: 5: has() sees keys from earlier sources too.
                if (!has(e.key))
                    m_entries.push_back(e);
            }
        }
    }
}

YAML::Node YamlMapping::get(std::string_view key) const {
    for (const Entry &e : m_entries) {
        if (e.key == key)
            return e.value;
    }
    // A default node is not defined, so isAbsent treats a missing key like a YAML null.
    return YAML::Node();
}

bool YamlMapping::has(std::string_view key) const {
    return std::any_of(m_entries.begin(), m_entries.end(),
                       [&](const Entry &e) { return e.key == key; });
}

namespace YamlText {

bool isAbsent(const YAML::Node &node) { return !node.IsDefined() || node.IsNull(); }

namespace {
void appendText(std::string &out, const YAML::Node &node, int depth) {
    // The size is checked only before each piece is added, so the text can go past the limit by
    // the last piece appended.
    if (out.size() > kMaxTextForm)
        return;
    if (isAbsent(node)) {
        // Only the top level gives empty text, so [a, ~] becomes "[a, null]".
        out += depth == 0 ? "" : "null";
        return;
    }
    if (node.IsScalar()) {
        out += node.Scalar();
        return;
    }
    // Scalars are handled before this check, so deep scalars still print; only collections past
    // the depth become "...".
    if (depth > kMaxMergeDepth) {
        out += "...";
        return;
    }
    if (node.IsSequence()) {
        out += '[';
        bool first = true;
        for (const YAML::Node &item : node) {
            if (!first)
                out += ", ";
            first = false;
            appendText(out, item, depth + 1);
        }
        out += ']';
        return;
    }
    out += '{';
    bool first = true;
    // Printed through YamlMapping, so merges are resolved and repeated keys appear once.
    const YamlMapping map(node);
    for (const YamlMapping::Entry &e : map.entries()) {
        if (!first)
            out += ", ";
        first = false;
        out += e.key;
        out += ": ";
        appendText(out, e.value, depth + 1);
    }
    out += '}';
}
} // namespace

std::string toStdString(const YAML::Node &node) {
    if (node.IsDefined() && node.IsScalar())
        return node.Scalar();
    std::string out;
    appendText(out, node, 0);
    return out;
}

QString toQString(const YAML::Node &node) {
    if (node.IsDefined() && node.IsScalar()) {
        const std::string &s = node.Scalar();
        return QString::fromUtf8(s.data(), qsizetype(s.size()));
    }
    return QString::fromStdString(toStdString(node));
}

int line(const YAML::Node &node) {
    const YAML::Mark mark = node.Mark();
    return mark.is_null() ? 0 : mark.line + 1;
}

namespace {
YAML::Node copyOf(const YAML::Node &node, int depth, long &budget) {
    // Every visit spends budget, including cut-off ones; once it drops below zero, every remaining
    // node becomes null.
    if (!node.IsDefined() || depth > kMaxMergeDepth || --budget < 0)
        return YAML::Node(YAML::NodeType::Null);
    switch (node.Type()) {
    case YAML::NodeType::Scalar: {
        YAML::Node copy(node.Scalar());
        // The tag is kept so a copied "<<" key with tag "!" still reads as an ordinary key.
        copy.SetTag(node.Tag());
        return copy;
    }
    case YAML::NodeType::Sequence: {
        YAML::Node copy(YAML::NodeType::Sequence);
        for (const YAML::Node &item : node)
            copy.push_back(copyOf(item, depth + 1, budget));
        return copy;
    }
    case YAML::NodeType::Map: {
        YAML::Node copy(YAML::NodeType::Map);
        // force_insert keeps repeated keys rather than replacing them, so the copy has the same
        // entries YamlMapping would collapse.
        for (const auto &entry : node)
            copy.force_insert(copyOf(entry.first, depth + 1, budget),
                              copyOf(entry.second, depth + 1, budget));
        return copy;
    }
    default:
        // Null and undefined nodes, and any other type, all come back as an explicit null.
        return YAML::Node(YAML::NodeType::Null);
    }
}
} // namespace

YAML::Node detached(const YAML::Node &node) {
    long budget = 100000; // nodes: an alias cycle would otherwise be copied forever
    return copyOf(node, 0, budget);
}

} // namespace YamlText
