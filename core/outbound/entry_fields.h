#pragma once
#include <string>
#include <utility>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "outbound/server_proxy.h"

namespace core {

/// One `proxies` entry while its outbound is built: the config's name and line, and its fields
/// as a tree that lives no longer than the build.
struct EntryFields {
    const std::string &name;
    int line;
    YAML::Node node;
};

/// Throws ConfigError naming the entry, its line and the key.
[[noreturn]] void fail_entry(const EntryFields &c, const std::string &key, const std::string &what);
/// A scalar key as text; empty when absent. Throws ConfigError when it is not a scalar.
std::string entry_text(const EntryFields &c, const char *key);
/// A true/false key; false when absent. Throws ConfigError for anything else.
bool entry_flag(const EntryFields &c, const char *key);
/// `server`, `port`, `username`, `password`, `tls`, `skip-cert-verify`, `sni`/`servername`,
/// `dialer-proxy`/`connect-via`. Throws ConfigError for a missing server or a bad port.
ServerOptions server_options(const EntryFields &c);

/// True when `s` can go into a request line or header as it is: no blanks or control bytes.
bool header_safe(const std::string &s, bool spaces_allowed = false);

/// A nested map of an entry (`plugin-opts`, `ws-opts`, `h2-opts`): values of the wrong shape
/// read as absent, so that options a node cannot use leave it listed rather than the document
/// unreadable.
class SubOptions {
public:
    SubOptions(const EntryFields &c, const char *key) : opts_(c.node[key]) {}

    bool present() const { return opts_ && opts_.IsMap(); }
    std::string text(const char *key, std::string fallback = {}) const;
    bool flag(const char *key, bool fallback) const;
    /// A whole number, or `fallback` when absent or not one.
    long long number(const char *key, long long fallback) const;
    /// A map of texts (`headers`); entries that are not text pairs are left out.
    std::vector<std::pair<std::string, std::string>> fields(const char *key) const;
    /// A list of texts, or a single text read as a list of one (`host` of `h2-opts`).
    std::vector<std::string> texts(const char *key) const;

private:
    YAML::Node get(const char *key) const { return present() ? opts_[key] : YAML::Node(); }
    YAML::Node opts_;
};

} // namespace core
