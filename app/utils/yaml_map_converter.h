#pragma once

#include "utils/plain_map.h"

#include <QVariant>

#include <vector>

namespace YAML {
class Node;
}

/// Turns parsed YAML into plain values: a mapping becomes an PlainMap in document order, a
/// sequence a QVariantList, a scalar a value of its YAML core-schema type — qlonglong, double,
/// bool, absent (invalid QVariant) or QString. Quoted and block scalars and "!!str" are always
/// texts, so a quoted "80" stays the text "80". An integer too large for 64 bits stays a text.
class YamlMapConverter {
public:
    /// A mapping to an PlainMap; each key is the text form of the key's value. Throws
    /// std::invalid_argument when the node is not a mapping or an alias makes it contain itself.
    static PlainMap toMap(const YAML::Node &mapping);

    /// Any node to its plain value (same rules and errors as toMap).
    static QVariant convertNode(const YAML::Node &node);

private:
    static PlainMap toMap(const YAML::Node &mapping, std::vector<YAML::Node> &ancestors);
    static QVariant convertNode(const YAML::Node &node, std::vector<YAML::Node> &ancestors);
    static QVariant convertScalar(const YAML::Node &scalar);
};
