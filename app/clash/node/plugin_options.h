#pragma once

#include <QString>

#include <memory>
#include <optional>
#include <variant>

class YamlMapping;
namespace YAML {
class Node;
}

// Options of the Shadowsocks plug-ins ("plugin-opts"), one record per plug-in.

/// "obfs" plug-in options.
class PluginOptionsObfs {
public:
    static PluginOptionsObfs fromMap(const YamlMapping &map);
    std::optional<QString> mode;
    std::optional<QString> host;
};

/// "v2ray-plugin" options.
class PluginOptionsV2ray {
public:
    /// Throws ConfigReadError when "headers" is present but not a mapping.
    static PluginOptionsV2ray fromMap(const YamlMapping &map);
    std::optional<QString> mode;
    std::optional<bool> tls;
    std::optional<QString> fingerprint;
    std::optional<bool> skipCertVerify;
    std::optional<QString> host;
    std::optional<QString> path;
    std::optional<bool> mux;
    std::shared_ptr<const YAML::Node> headers;
};

/// "shadow-tls" plug-in options.
class PluginOptionsShadowTls {
public:
    static PluginOptionsShadowTls fromMap(const YamlMapping &map);
    std::optional<QString> host;
    std::optional<QString> password;
    std::optional<int> version;
};

/// "restls" plug-in options.
class PluginOptionsRestls {
public:
    static PluginOptionsRestls fromMap(const YamlMapping &map);
    std::optional<QString> host;
    std::optional<QString> password;
    std::optional<QString> versionHint;
    std::optional<QString> restlsScript;
};

using PluginOptions = std::variant<PluginOptionsObfs, PluginOptionsV2ray, PluginOptionsShadowTls,
                                   PluginOptionsRestls>;
