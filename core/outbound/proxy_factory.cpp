/*
 * Turns one proxies entry of the config into an outbound. make_proxy picks a builder by the
 * entry's type. Types it cannot build, and Shadowsocks nodes with an unusable plugin, cipher or
 * 2022 password, become UnsupportedProxy entries carrying the reason, while bad required fields
 * throw ConfigError. controller_type_name maps config type names to the controller's spelling.
 */
#include "outbound/proxy_factory.h"

#include <algorithm>
#include <map>

#include "common/ascii.h"
#include "config/config_error.h"
#include "outbound/direct_proxy.h"
#include "outbound/entry_fields.h"
#include "outbound/http_proxy.h"
#include "outbound/reject_proxy.h"
#include "outbound/shadowsocks_proxy.h"
#include "outbound/socks5_proxy.h"
#include "outbound/trojan_proxy.h"
#include "outbound/unsupported_proxy.h"
#include "outbound/vless_proxy.h"
#include "outbound/vmess_proxy.h"

namespace core {

namespace {
/// `plugin: obfs` with `plugin-opts` {mode: http or tls, host}, or nullopt with the reason
/// in `problem`.
std::optional<ObfsPlugin> obfs_plugin(const SubOptions &opts, std::string &problem) {
    ObfsPlugin obfs;
    auto mode = ascii_lower(opts.text("mode"));
    // Any mode other than "tls" leaves tls off; the mode is lowered first, so "HTTP" is accepted.
    obfs.tls = mode == "tls";
    // An absent or empty host falls back to bing.com.
    obfs.host = opts.text("host", "bing.com");
    // A missing mode is an empty text and lands here too. 253 bounds the host's length, and
    // header_safe rules out spaces and control bytes.
    if (mode != "http" && mode != "tls")
        problem = "the obfs plugin needs plugin-opts mode http or tls";
    else if (obfs.host.size() > 253 || !header_safe(obfs.host))
        problem = "the obfs plugin's host '" + obfs.host + "' is not a server name";
    else
        return obfs;
    return std::nullopt;
}

/// `plugin: v2ray-plugin` with `plugin-opts` {mode: websocket, host, path, tls,
/// skip-cert-verify, mux, headers}, or nullopt with the reason in `problem`.
std::optional<V2rayPlugin> v2ray_plugin(const SubOptions &opts, std::string &problem) {
    V2rayPlugin v2ray;
    // mode defaults to websocket and mux to true; tls and skip-cert-verify default to false.
    auto mode = ascii_lower(opts.text("mode", "websocket"));
    v2ray.websocket.host = opts.text("host", "bing.com");
    v2ray.websocket.path = opts.text("path", "/");
    v2ray.websocket.headers = opts.fields("headers");
    v2ray.tls = opts.flag("tls", false);
    v2ray.skip_cert_verify = opts.flag("skip-cert-verify", false);
    v2ray.mux = opts.flag("mux", true);
    bool headers_safe = std::all_of(
        v2ray.websocket.headers.begin(), v2ray.websocket.headers.end(), [](const auto &f) {
            // Header names must be non-empty and free of spaces, while values may hold spaces:
            // "User-Agent: Mozilla 5.0" passes.
            return !f.first.empty() && header_safe(f.first) && header_safe(f.second, true);
        });
    if (mode != "websocket")
        problem = "v2ray-plugin mode '" + mode + "' is not supported (only websocket)";
    else if (v2ray.websocket.host.size() > 253 || !header_safe(v2ray.websocket.host))
        problem = "v2ray-plugin's host '" + v2ray.websocket.host + "' is not a server name";
    else if (v2ray.websocket.path.front() != '/' || !header_safe(v2ray.websocket.path))
        problem = "v2ray-plugin's path '" + v2ray.websocket.path + "' is not a URL path";
    else if (!headers_safe)
        problem = "v2ray-plugin's headers hold a line break or an empty name";
    else
        return v2ray;
    return std::nullopt;
}

/// The plugin a node names, or nullopt with the reason in `problem`.
std::optional<ShadowsocksPlugin> shadowsocks_plugin(const EntryFields &c, std::string &problem) {
    auto name = entry_text(c, "plugin");
    if (name.empty())
        return ShadowsocksPlugin{};
    // With plugin-opts absent, every option reads as absent; for obfs that means no mode, so the
    // node is unsupported.
    SubOptions opts(c, "plugin-opts");
    // Plugin names are compared exactly, with case.
    if (name == "obfs") {
        if (auto obfs = obfs_plugin(opts, problem))
            return ShadowsocksPlugin{*obfs};
        return std::nullopt;
    }
    if (name == "v2ray-plugin") {
        if (auto v2ray = v2ray_plugin(opts, problem))
            return ShadowsocksPlugin{*v2ray};
        return std::nullopt;
    }
    problem = "Shadowsocks plugin '" + name + "' is not supported yet";
    return std::nullopt;
}

ProxyPtr make_shadowsocks(const EntryFields &c) {
    // Nodes we cannot speak stay listed (subscriptions mix them in) but are never dialed, so
    // their other fields are not ours to judge.
    std::string problem;
    auto plugin = shadowsocks_plugin(c, problem);
    if (!plugin)
        return std::make_shared<UnsupportedProxy>(c.name, "Shadowsocks", problem);
    // From here on, a bad server, port, cipher or password throws ConfigError.
    auto options = server_options(c);
    options.tls = false; // Shadowsocks brings its own encryption; plugins add TLS, not this key
    auto cipher = entry_text(c, "cipher");
    if (cipher.empty())
        fail_entry(c, "cipher", "is required");
    // Checked on the node because entry_text reads absent and empty alike: `password: ""` passes,
    // while a missing password fails.
    if (!c.node["password"] || c.node["password"].IsNull())
        fail_entry(c, "password", "is required");
    const AeadMethod *method = AeadMethod::find(cipher);
    if (!method)
        return std::make_shared<UnsupportedProxy>(
            c.name, "Shadowsocks", "Shadowsocks cipher '" + cipher + "' is not supported");
    Shadowsocks2022Keys keys;
    // Only 2022 editions derive keys from the password; other ciphers leave `keys` default.
    if (method->edition_2022) {
        auto parsed = parse_2022_password(*method, options.password, problem);
        if (!parsed)
            return std::make_shared<UnsupportedProxy>(c.name, "Shadowsocks", problem);
        keys = std::move(*parsed);
    }
    // `udp` defaults to false when absent.
    return std::make_shared<ShadowsocksProxy>(c.name, std::move(options), *method, entry_flag(c, "udp"),
                                              std::move(*plugin), std::move(keys));
}
} // namespace

std::string controller_type_name(const std::string &config_type) {
    // Built once on first use; lookups are exact, so lowercase config names are expected.
    static const std::map<std::string, std::string> names = {
        {"direct", "Direct"}, {"reject", "Reject"},       {"http", "Http"},
        {"socks5", "Socks5"}, {"ss", "Shadowsocks"},      {"ssr", "ShadowsocksR"},
        {"vmess", "Vmess"},   {"vless", "Vless"},         {"trojan", "Trojan"},
        {"snell", "Snell"},   {"hysteria", "Hysteria"},   {"hysteria2", "Hysteria2"},
        {"tuic", "Tuic"},     {"wireguard", "WireGuard"}, {"ssh", "Ssh"}};
    auto it = names.find(config_type);
    // Unknown types pass through unchanged: "foo" stays "foo".
    return it != names.end() ? it->second : config_type;
}

ProxyPtr make_proxy(const ProxyConfig &config) {
    if (config.type == "direct" || config.type == "reject")
        return make_proxy(config, YAML::Node()); // nothing to read
    return make_proxy(config, config.fields());
}

ProxyPtr make_proxy(const ProxyConfig &config, const YAML::Node &fields) {
    const EntryFields c{config.name, config.line, fields};
    const std::string &type = config.type;
    if (type == "direct")
        return std::make_shared<DirectProxy>(c.name);
    if (type == "reject")
        return std::make_shared<RejectProxy>(c.name, false);
    if (type == "http")
        return std::make_shared<HttpProxy>(c.name, server_options(c));
    if (type == "socks5")
        return std::make_shared<Socks5Proxy>(c.name, server_options(c), entry_flag(c, "udp"));
    if (type == "ss")
        return make_shadowsocks(c);
    if (type == "vmess")
        return make_vmess_proxy(c);
    if (type == "vless")
        return make_vless_proxy(c);
    if (type == "trojan")
        return make_trojan_proxy(c);
    // The type is listed under its controller name: "ssr" shows as "ShadowsocksR".
    return std::make_shared<UnsupportedProxy>(c.name, controller_type_name(type),
                                              "type '" + type + "' is not supported yet");
}

} // namespace core
