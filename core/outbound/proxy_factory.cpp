#include "outbound/proxy_factory.h"

#include <algorithm>
#include <map>

#include "common/ascii.h"
#include "config/config_error.h"
#include "outbound/direct_proxy.h"
#include "outbound/http_proxy.h"
#include "outbound/reject_proxy.h"
#include "outbound/shadowsocks_proxy.h"
#include "outbound/socks5_proxy.h"
#include "outbound/unsupported_proxy.h"

namespace core {

namespace {
/// One entry while its outbound is built: the config's name and line, and its fields as a tree
/// that lives no longer than the build.
struct EntryFields {
    const std::string &name;
    int line;
    YAML::Node node;
};

[[noreturn]] void fail(const EntryFields &c, const std::string &key, const std::string &what) {
    throw ConfigError("invalid config: proxy '" + c.name + "' at line " + std::to_string(c.line) +
                      ": key '" + key + "' " + what);
}

std::string text(const EntryFields &c, const char *key) {
    auto n = c.node[key];
    if (!n || n.IsNull())
        return {};
    if (!n.IsScalar())
        fail(c, key, "must be a text");
    return n.Scalar();
}

bool flag(const EntryFields &c, const char *key) {
    auto n = c.node[key];
    bool v = false;
    if (!n || n.IsNull())
        return false;
    if (!n.IsScalar() || !YAML::convert<bool>::decode(n, v))
        fail(c, key, "must be true or false");
    return v;
}

ServerOptions server_options(const EntryFields &c) {
    ServerOptions o;
    o.server = text(c, "server");
    if (o.server.empty())
        fail(c, "server", "is required");
    auto p = c.node["port"];
    int port = 0;
    if (!p || !p.IsScalar() || !YAML::convert<int>::decode(p, port) || port <= 0 || port > 65535)
        fail(c, "port", "must be a port number");
    o.port = static_cast<std::uint16_t>(port);
    o.username = text(c, "username");
    o.password = text(c, "password");
    o.tls = flag(c, "tls");
    o.skip_cert_verify = flag(c, "skip-cert-verify");
    o.sni = text(c, "sni");
    if (o.sni.empty())
        o.sni = text(c, "servername");
    o.dialer_proxy = text(c, "dialer-proxy");
    if (o.dialer_proxy.empty())
        o.dialer_proxy = text(c, "connect-via"); // clash-rs' name for it
    return o;
}

/// Reads a node's `plugin-opts`: values of the wrong shape read as absent, so that a plugin
/// the node cannot use leaves it listed rather than the document unreadable.
class PluginOptions {
public:
    explicit PluginOptions(const EntryFields &c) : opts_(c.node["plugin-opts"]) {}

    std::string text(const char *key, std::string fallback = {}) const {
        auto n = get(key);
        return n && n.IsScalar() && !n.Scalar().empty() ? n.Scalar() : fallback;
    }
    bool flag(const char *key, bool fallback) const {
        auto n = get(key);
        bool v = fallback;
        if (n && n.IsScalar())
            YAML::convert<bool>::decode(n, v);
        return v;
    }
    std::vector<std::pair<std::string, std::string>> fields(const char *key) const {
        std::vector<std::pair<std::string, std::string>> out;
        auto n = get(key);
        if (n && n.IsMap())
            for (const auto &it : n)
                if (it.first.IsScalar() && it.second.IsScalar())
                    out.emplace_back(it.first.Scalar(), it.second.Scalar());
        return out;
    }

private:
    YAML::Node get(const char *key) const {
        return opts_ && opts_.IsMap() ? opts_[key] : YAML::Node();
    }
    YAML::Node opts_;
};

/// True when `s` can go into a request line or header as it is: no blanks or control bytes.
bool header_safe(const std::string &s, bool spaces_allowed = false) {
    return std::none_of(s.begin(), s.end(), [&](unsigned char ch) {
        return ch < ' ' || ch == 0x7f || (ch == ' ' && !spaces_allowed);
    });
}

/// `plugin: obfs` with `plugin-opts` {mode: http or tls, host}, or nullopt with the reason
/// in `problem`.
std::optional<ObfsPlugin> obfs_plugin(const PluginOptions &opts, std::string &problem) {
    ObfsPlugin obfs;
    auto mode = ascii_lower(opts.text("mode"));
    obfs.tls = mode == "tls";
    obfs.host = opts.text("host", "bing.com");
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
std::optional<V2rayPlugin> v2ray_plugin(const PluginOptions &opts, std::string &problem) {
    V2rayPlugin v2ray;
    auto mode = ascii_lower(opts.text("mode", "websocket"));
    v2ray.websocket.host = opts.text("host", "bing.com");
    v2ray.websocket.path = opts.text("path", "/");
    v2ray.websocket.headers = opts.fields("headers");
    v2ray.tls = opts.flag("tls", false);
    v2ray.skip_cert_verify = opts.flag("skip-cert-verify", false);
    v2ray.mux = opts.flag("mux", true);
    bool headers_safe = std::all_of(
        v2ray.websocket.headers.begin(), v2ray.websocket.headers.end(), [](const auto &f) {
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
    auto name = text(c, "plugin");
    if (name.empty())
        return ShadowsocksPlugin{};
    PluginOptions opts(c);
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
    auto options = server_options(c);
    options.tls = false; // Shadowsocks brings its own encryption; plugins add TLS, not this key
    auto cipher = text(c, "cipher");
    if (cipher.empty())
        fail(c, "cipher", "is required");
    if (!c.node["password"] || c.node["password"].IsNull())
        fail(c, "password", "is required");
    const AeadMethod *method = AeadMethod::find(cipher);
    if (!method)
        return std::make_shared<UnsupportedProxy>(
            c.name, "Shadowsocks", "Shadowsocks cipher '" + cipher + "' is not supported");
    Shadowsocks2022Keys keys;
    if (method->edition_2022) {
        auto parsed = parse_2022_password(*method, options.password, problem);
        if (!parsed)
            return std::make_shared<UnsupportedProxy>(c.name, "Shadowsocks", problem);
        keys = std::move(*parsed);
    }
    return std::make_shared<ShadowsocksProxy>(c.name, std::move(options), *method, flag(c, "udp"),
                                              std::move(*plugin), std::move(keys));
}
} // namespace

std::string controller_type_name(const std::string &config_type) {
    static const std::map<std::string, std::string> names = {
        {"direct", "Direct"}, {"reject", "Reject"},       {"http", "Http"},
        {"socks5", "Socks5"}, {"ss", "Shadowsocks"},      {"ssr", "ShadowsocksR"},
        {"vmess", "Vmess"},   {"vless", "Vless"},         {"trojan", "Trojan"},
        {"snell", "Snell"},   {"hysteria", "Hysteria"},   {"hysteria2", "Hysteria2"},
        {"tuic", "Tuic"},     {"wireguard", "WireGuard"}, {"ssh", "Ssh"}};
    auto it = names.find(config_type);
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
        return std::make_shared<Socks5Proxy>(c.name, server_options(c), flag(c, "udp"));
    if (type == "ss")
        return make_shadowsocks(c);
    return std::make_shared<UnsupportedProxy>(c.name, controller_type_name(type),
                                              "type '" + type + "' is not supported yet");
}

} // namespace core
