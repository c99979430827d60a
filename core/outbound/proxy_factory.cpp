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
[[noreturn]] void fail(const ProxyConfig &c, const std::string &key, const std::string &what) {
    throw ConfigError("invalid config: proxy '" + c.name + "' at line " + std::to_string(c.line) +
                      ": key '" + key + "' " + what);
}

std::string text(const ProxyConfig &c, const char *key) {
    auto n = c.node[key];
    if (!n || n.IsNull())
        return {};
    if (!n.IsScalar())
        fail(c, key, "must be a text");
    return n.Scalar();
}

bool flag(const ProxyConfig &c, const char *key) {
    auto n = c.node[key];
    bool v = false;
    if (!n || n.IsNull())
        return false;
    if (!n.IsScalar() || !YAML::convert<bool>::decode(n, v))
        fail(c, key, "must be true or false");
    return v;
}

ServerOptions server_options(const ProxyConfig &c) {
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
    return o;
}

/// `plugin: obfs` with `plugin-opts` {mode: http or tls, host}, or nullopt with the reason
/// in `problem`.
std::optional<ObfsPlugin> obfs_plugin(const ProxyConfig &c, std::string &problem) {
    auto opts = c.node["plugin-opts"];
    auto value = [&](const char *key) {
        auto n = opts && opts.IsMap() ? opts[key] : YAML::Node();
        return n && n.IsScalar() ? n.Scalar() : std::string();
    };
    ObfsPlugin obfs;
    auto mode = ascii_lower(value("mode"));
    obfs.tls = mode == "tls";
    obfs.host = value("host");
    if (obfs.host.empty())
        obfs.host = "bing.com";
    // It goes into a header line or the server name: no spaces or line breaks.
    bool name_like = obfs.host.size() <= 253 &&
                     std::none_of(obfs.host.begin(), obfs.host.end(),
                                  [](unsigned char ch) { return ch <= ' ' || ch == 0x7f; });
    if (mode != "http" && mode != "tls")
        problem = "the obfs plugin needs plugin-opts mode http or tls";
    else if (!name_like)
        problem = "the obfs plugin's host '" + obfs.host + "' is not a server name";
    else
        return obfs;
    return std::nullopt;
}

ProxyPtr make_shadowsocks(const ProxyConfig &c) {
    // Nodes we cannot speak stay listed (subscriptions mix them in) but are never dialed, so
    // their other fields are not ours to judge.
    auto plugin = text(c, "plugin");
    std::optional<ObfsPlugin> obfs;
    if (plugin == "obfs") {
        std::string problem;
        obfs = obfs_plugin(c, problem);
        if (!obfs)
            return std::make_shared<UnsupportedProxy>(c.name, "Shadowsocks", problem);
    } else if (!plugin.empty()) {
        return std::make_shared<UnsupportedProxy>(
            c.name, "Shadowsocks", "Shadowsocks plugin '" + plugin + "' is not supported yet");
    }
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
    return std::make_shared<ShadowsocksProxy>(c.name, std::move(options), *method, flag(c, "udp"),
                                              std::move(obfs));
}
} // namespace

ProxyPtr make_proxy(const ProxyConfig &c) {
    if (c.type == "direct")
        return std::make_shared<DirectProxy>(c.name);
    if (c.type == "reject")
        return std::make_shared<RejectProxy>(c.name, false);
    if (c.type == "http")
        return std::make_shared<HttpProxy>(c.name, server_options(c));
    if (c.type == "socks5")
        return std::make_shared<Socks5Proxy>(c.name, server_options(c), flag(c, "udp"));
    if (c.type == "ss")
        return make_shadowsocks(c);
    static const std::map<std::string, std::string> names = {{"ss", "Shadowsocks"},
                                                             {"ssr", "ShadowsocksR"},
                                                             {"vmess", "Vmess"},
                                                             {"vless", "Vless"},
                                                             {"trojan", "Trojan"},
                                                             {"snell", "Snell"},
                                                             {"hysteria", "Hysteria"},
                                                             {"hysteria2", "Hysteria2"},
                                                             {"tuic", "Tuic"},
                                                             {"wireguard", "WireGuard"},
                                                             {"ssh", "Ssh"}};
    auto it = names.find(c.type);
    std::string type = it != names.end() ? it->second : c.type;
    return std::make_shared<UnsupportedProxy>(c.name, type,
                                              "type '" + c.type + "' is not supported yet");
}

} // namespace core
