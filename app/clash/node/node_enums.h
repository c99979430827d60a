#pragma once

#include <QString>

#include <optional>

/// Plug-in of a Shadowsocks node ("plugin").
enum class SSPluginType { obfs, v2rayPlugin, shadowTls, restls };
/// "ip-version" of a node.
enum class IPVersion { dual, ipv4, ipv6, ipv4Prefer, ipv6Prefer };
/// "protocol" of a node's multiplexing options.
enum class SmuxProtocol { smux, yamux, h2mux };

// Document text → value: exact, case-sensitive; any other text gives no value.
namespace SSPluginTypeExOnString {
std::optional<SSPluginType> toSSPluginType(const QString &text);
}
namespace IPVersionExOnString {
std::optional<IPVersion> toIPVersion(const QString &text);
}
namespace SmuxProtocolExOnString {
std::optional<SmuxProtocol> toSmuxProtocol(const QString &text);
}

/// Document texts of the values ("v2ray-plugin", "ipv4-prefer", ...).
QString documentText(SSPluginType value);
QString documentText(IPVersion value);
QString documentText(SmuxProtocol value);

/// Text forms: the enumeration's name, a dot and the value's name ("IPVersion.dual").
QString textForm(SSPluginType value);
QString textForm(IPVersion value);
QString textForm(SmuxProtocol value);
