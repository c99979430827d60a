/*
 * Reads typed values out of a YAML mapping. Each getter fetches the node by key, gives nothing
 * when YamlText reports it absent, and otherwise converts the node's text. Integers go through
 * parseInt, which accepts only a whole, optionally signed, decimal or 0x-hexadecimal number within
 * int range.
 */
#include "clash/map_ex.h"

#include "clash/config_read_error.h"

#include <charconv>
#include <limits>
#include <string>

namespace MapEx {

std::optional<QString> stringValForKey(const YamlMapping &map, std::string_view key) {
    const YAML::Node value = map.get(key);
    if (YamlText::isAbsent(value))
        return std::nullopt;
    return YamlText::toQString(value);
}

QString trimmedString(const YamlMapping &map, std::string_view key) {
    return stringValForKey(map, key).value_or(QString()).trimmed();
}

std::optional<int> parseInt(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    // The size check demands a digit after the prefix. So "0x" alone stays base 10 and then fails
    // on the 'x'.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty())
        return std::nullopt;
    long long value = 0;
    // from_chars parses into long long and must consume the whole text. A value too large even for
    // long long fails with an error code.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    if (negative)
        value = -value;
    // The range is checked after negation, so "-2147483648" is accepted while "2147483648" gives
    // nothing, and "-0x1F" gives -31.
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(value);
}

std::optional<int> intValForKey(const YamlMapping &map, std::string_view key) {
    const YAML::Node value = map.get(key);
    if (YamlText::isAbsent(value))
        return std::nullopt;
    return parseInt(YamlText::toStdString(value));
}

std::optional<bool> boolValForKey(const YamlMapping &map, std::string_view key) {
    const YAML::Node value = map.get(key);
    if (YamlText::isAbsent(value))
        return std::nullopt;
    const QString text = YamlText::toQString(value).trimmed().toLower();
    // A present value that is not one of the three words, such as "no" or "on", gives false rather
    // than nothing.
    return text == u"true" || text == u"1" || text == u"yes";
}

std::optional<QStringList> stringListValForKey(const YamlMapping &map, std::string_view key) {
    const YAML::Node value = map.get(key);
    // A scalar or a mapping under the key gives nothing, not a one-element list.
    if (!value.IsDefined() || !value.IsSequence())
        return std::nullopt;
    QStringList list;
    list.reserve(qsizetype(value.size()));
    for (const YAML::Node &item : value)
        list.append(YamlText::toQString(item));
    return list;
}

} // namespace MapEx

std::optional<YAML::Node> requiredMappingOrAbsent(const YamlMapping &map, std::string_view key) {
    const YAML::Node value = map.get(key);
    if (YamlText::isAbsent(value))
        return std::nullopt;
    if (!value.IsMap()) {
        throw ConfigReadError("\"" + std::string(key) + "\" must be a mapping (line " +
                              std::to_string(YamlText::line(value)) + ")");
    }
    return value;
}
