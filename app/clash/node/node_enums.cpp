/*
 * Converts three node enums to and from their document strings through small constexpr tables
 * searched in order. Parsing and documentText use the text tables, for example "ipv4-prefer".
 * textForm prefixes the enum's name to the entry in the name tables, so IPVersion::ipv4Prefer
 * gives "IPVersion.ipv4Prefer". SmuxProtocol uses its single table for both purposes.
 */
#include "clash/node/node_enums.h"

#include <array>
#include <utility>

namespace {
template <typename E, size_t N>
std::optional<E> lookup(const std::array<std::pair<E, const char16_t *>, N> &table,
                        const QString &text) {
    // Matching is exact and case sensitive, so "IPv4" gives nothing, and the first entry with an
    // equal text wins.
    for (const auto &[value, name] : table) {
        if (text == QStringView(name))
            return value;
    }
    return std::nullopt;
}

template <typename E, size_t N>
QString nameOf(const std::array<std::pair<E, const char16_t *>, N> &table, E value) {
    // A value missing from the table gives an empty QString, in which case textForm returns only
    // the prefix.
    for (const auto &[v, name] : table) {
        if (v == value)
            return QString::fromUtf16(name);
    }
    return {};
}

constexpr std::array<std::pair<SSPluginType, const char16_t *>, 4> kPluginTexts{{
    {SSPluginType::obfs, u"obfs"},
    {SSPluginType::v2rayPlugin, u"v2ray-plugin"},
    {SSPluginType::shadowTls, u"shadow-tls"},
    {SSPluginType::restls, u"restls"},
}};
constexpr std::array<std::pair<SSPluginType, const char16_t *>, 4> kPluginNames{{
    {SSPluginType::obfs, u"obfs"},
    {SSPluginType::v2rayPlugin, u"v2rayPlugin"},
    {SSPluginType::shadowTls, u"shadowTls"},
    {SSPluginType::restls, u"restls"},
}};
constexpr std::array<std::pair<IPVersion, const char16_t *>, 5> kIpTexts{{
    {IPVersion::dual, u"dual"},
    {IPVersion::ipv4, u"ipv4"},
    {IPVersion::ipv6, u"ipv6"},
    {IPVersion::ipv4Prefer, u"ipv4-prefer"},
    {IPVersion::ipv6Prefer, u"ipv6-prefer"},
}};
constexpr std::array<std::pair<IPVersion, const char16_t *>, 5> kIpNames{{
    {IPVersion::dual, u"dual"},
    {IPVersion::ipv4, u"ipv4"},
    {IPVersion::ipv6, u"ipv6"},
    {IPVersion::ipv4Prefer, u"ipv4Prefer"},
    {IPVersion::ipv6Prefer, u"ipv6Prefer"},
}};
constexpr std::array<std::pair<SmuxProtocol, const char16_t *>, 3> kSmuxTexts{{
    {SmuxProtocol::smux, u"smux"},
    {SmuxProtocol::yamux, u"yamux"},
    {SmuxProtocol::h2mux, u"h2mux"},
}};
} // namespace

std::optional<SSPluginType> SSPluginTypeExOnString::toSSPluginType(const QString &text) {
    return lookup(kPluginTexts, text);
}
std::optional<IPVersion> IPVersionExOnString::toIPVersion(const QString &text) {
    return lookup(kIpTexts, text);
}
std::optional<SmuxProtocol> SmuxProtocolExOnString::toSmuxProtocol(const QString &text) {
    return lookup(kSmuxTexts, text);
}

QString documentText(SSPluginType value) { return nameOf(kPluginTexts, value); }
QString documentText(IPVersion value) { return nameOf(kIpTexts, value); }
QString documentText(SmuxProtocol value) { return nameOf(kSmuxTexts, value); }

QString textForm(SSPluginType value) {
    return QStringLiteral("SSPluginType.") + nameOf(kPluginNames, value);
}
QString textForm(IPVersion value) { return QStringLiteral("IPVersion.") + nameOf(kIpNames, value); }
QString textForm(SmuxProtocol value) {
    return QStringLiteral("SmuxProtocol.") + nameOf(kSmuxTexts, value);
}
