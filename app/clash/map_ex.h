#pragma once

#include "clash/yaml_mapping.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <string_view>

/// Lenient conversions of mapping values used by every record reader: a missing
/// key gives an absent field, other values are converted from their text.
namespace MapEx {
/// No value → absent; otherwise the value as text.
std::optional<QString> stringValForKey(const YamlMapping &map, std::string_view key);
/// The value as text, trimmed; empty when absent.
QString trimmedString(const YamlMapping &map, std::string_view key);
/// No value → absent; otherwise the text parsed as a whole integer (absent when that fails).
std::optional<int> intValForKey(const YamlMapping &map, std::string_view key);
/// No value → absent; otherwise true for "true", "1" or "yes" (trimmed, any case), false else.
std::optional<bool> boolValForKey(const YamlMapping &map, std::string_view key);
/// A sequence's elements as texts; absent unless the value is a sequence.
std::optional<QStringList> stringListValForKey(const YamlMapping &map, std::string_view key);

/// Integer parsing shared with the reader's port rule: optional sign, decimal
/// digits or a 0x hexadecimal form, nothing else (so 1.5 and 443.0 are no integer).
std::optional<int> parseInt(std::string_view text);
} // namespace MapEx
/// Reads an optional value that must be a mapping when present: absent or null
/// gives nothing, a mapping gives it, anything else is a shape error naming `key`.
std::optional<YAML::Node> requiredMappingOrAbsent(const YamlMapping &map, std::string_view key);
