/*
 * Reads the typed fields of one proxies entry from its YAML node. The entry_* helpers are strict:
 * absent or null reads as empty or false, but a value of the wrong shape throws ConfigError
 * through fail_entry, naming the proxy, line and key. SubOptions methods are lenient and fall back
 * to the caller's default instead. server_options gathers the connection fields that server nodes
 * share.
 */
#include "outbound/entry_fields.h"

#include <algorithm>

#include "config/config_error.h"

namespace core {

void fail_entry(const EntryFields &c, const std::string &key, const std::string &what) {
    throw ConfigError("invalid config: proxy '" + c.name + "' at line " + std::to_string(c.line) +
                      ": key '" + key + "' " + what);
}

std::string entry_text(const EntryFields &c, const char *key) {
    auto n = c.node[key];
    if (!n || n.IsNull())
        return {};
    // For example `username: [a]` throws "key 'username' must be a text".
    if (!n.IsScalar())
        fail_entry(c, key, "must be a text");
    return n.Scalar();
}

bool entry_flag(const EntryFields &c, const char *key) {
    auto n = c.node[key];
    bool v = false;
    if (!n || n.IsNull())
        return false;
    // Any scalar that YAML's bool decoding rejects, such as `maybe`, throws.
    if (!n.IsScalar() || !YAML::convert<bool>::decode(n, v))
        fail_entry(c, key, "must be true or false");
    return v;
}

ServerOptions server_options(const EntryFields &c) {
    ServerOptions o;
    o.server = entry_text(c, "server");
    if (o.server.empty())
        fail_entry(c, "server", "is required");
    auto p = c.node["port"];
    int port = 0;
    // Unlike the text keys, an absent port throws too; 0, 70000 and "abc" are rejected, 1 to 65535
    // accepted.
    if (!p || !p.IsScalar() || !YAML::convert<int>::decode(p, port) || port <= 0 || port > 65535)
        fail_entry(c, "port", "must be a port number");
    o.port = static_cast<std::uint16_t>(port);
    o.username = entry_text(c, "username");
    o.password = entry_text(c, "password");
    o.tls = entry_flag(c, "tls");
    o.skip_cert_verify = entry_flag(c, "skip-cert-verify");
    o.sni = entry_text(c, "sni");
    // Each alternative key is read only when the first is empty, so when both are set the first
    // wins.
    if (o.sni.empty())
        o.sni = entry_text(c, "servername");
    o.dialer_proxy = entry_text(c, "dialer-proxy");
    if (o.dialer_proxy.empty())
        o.dialer_proxy = entry_text(c, "connect-via"); // clash-rs' name for it
    return o;
}

bool header_safe(const std::string &s, bool spaces_allowed) {
    return std::none_of(s.begin(), s.end(), [&](unsigned char ch) {
        // Rejects tab, CR, LF and other bytes below space, and DEL; bytes from 0x80 up pass. With
        // the default, "a b" is rejected.
        return ch < ' ' || ch == 0x7f || (ch == ' ' && !spaces_allowed);
    });
}

std::string SubOptions::text(const char *key, std::string fallback) const {
    auto n = get(key);
    // An empty scalar counts as absent: `host: ""` yields the fallback.
    return n && n.IsScalar() && !n.Scalar().empty() ? n.Scalar() : fallback;
}

bool SubOptions::flag(const char *key, bool fallback) const {
    auto n = get(key);
    bool v = fallback;
    if (n && n.IsScalar())
        YAML::convert<bool>::decode(n, v);
    return v;
}

long long SubOptions::number(const char *key, long long fallback) const {
    auto n = get(key);
    long long v = fallback;
    // A scalar that does not decode, such as "12abc", gives the fallback.
    if (n && n.IsScalar() && !YAML::convert<long long>::decode(n, v))
        v = fallback;
    return v;
}

std::vector<std::pair<std::string, std::string>> SubOptions::fields(const char *key) const {
    std::vector<std::pair<std::string, std::string>> out;
    auto n = get(key);
    if (n && n.IsMap())
        for (const auto &it : n)
            if (it.first.IsScalar() && it.second.IsScalar())
                out.emplace_back(it.first.Scalar(), it.second.Scalar());
    return out;
}

std::vector<std::string> SubOptions::texts(const char *key) const {
    std::vector<std::string> out;
    auto n = get(key);
    // `host: a.com` reads as ["a.com"]; empty items are dropped in both forms.
    if (n && n.IsScalar() && !n.Scalar().empty())
        out.push_back(n.Scalar());
    else if (n && n.IsSequence())
        for (const auto &item : n)
            if (item.IsScalar() && !item.Scalar().empty())
                out.push_back(item.Scalar());
    return out;
}

} // namespace core
