#include "kde_proxy.h"

#include "programs.h"

#include <iostream>
#include <utility>

namespace {

const std::string group = "Proxy Settings";
// kreadconfig prints its --default for a key that is not set; no proxy setting looks like this.
const std::string absent = "\x1f"
                           "orvanta:not-set"
                           "\x1f";

/// What a saved copy holds, in the order it is given back: ProxyType last, so that programs
/// re-reading it see the finished settings.
const std::vector<std::string> &savedKeys() {
    // Built once on first use; snapshot and restore both walk it, so ProxyType is written back
    // last.
    static const std::vector<std::string> keys{
        "httpProxy",  "httpsProxy",          "socksProxy",        "ftpProxy",
        "NoProxyFor", "Proxy Config Script", "ReversedException", "ProxyType",
    };
    return keys;
}

} // namespace

bool KdeProxy::pointsAt(const std::string &httpPort) {
    const auto type = read("ProxyType");
    const auto http = read("httpProxy");
    return type && *type == std::optional<std::string>("1") && http &&
           *http == std::optional<std::string>("http://127.0.0.1 " + httpPort);
}

std::optional<std::vector<Setting>> KdeProxy::snapshot() {
    std::vector<Setting> settings;
    for (const std::string &key : savedKeys()) {
        std::optional<std::optional<std::string>> value = read(key);
        if (!value) {
            std::cerr << "proxy-helper: cannot read kioslaverc " << key << "\n";
            return std::nullopt;
        }
        // An unset key is kept as an empty inner optional; the copy records it as "-", and restore
        // deletes it.
        settings.push_back({group, key, std::move(*value)});
    }
    return settings;
}

bool KdeProxy::turnOn(const std::string &httpPort, const std::string &sockPort) {
    write("httpProxy", "http://127.0.0.1 " + httpPort);
    write("httpsProxy", "http://127.0.0.1 " + httpPort);
    write("ftpProxy", "http://127.0.0.1 " + httpPort);
    write("socksProxy", "socks://127.0.0.1 " + sockPort);
    write("NoProxyFor", "localhost,127.0.0.0/8,::1");
    // Written outright so that a value left from earlier settings does not carry over.
    write("ReversedException", "false");
    write("ProxyType", "1");
    return finish();
}

bool KdeProxy::clear() {
    // ProxyType goes to "0" before the keys are removed, so readers see no proxy while they
    // change. "Proxy Config Script" is left as it is.
    write("ProxyType", "0");
    for (const char *key :
         {"httpProxy", "httpsProxy", "ftpProxy", "socksProxy", "NoProxyFor", "ReversedException"}) {
        remove(key);
    }
    return finish();
}

bool KdeProxy::restore(const std::vector<Setting> &saved) {
    for (const std::string &key : savedKeys()) {
        const Setting *setting = findSetting(saved, group, key);
        if (setting == nullptr) {
            continue;
        }
        if (setting->value) {
            write(key, *setting->value);
        } else {
            remove(key);
        }
    }
    return finish();
}

std::optional<std::optional<std::string>> KdeProxy::read(const std::string &key) const {
    std::vector<std::string> args = base(key);
    args.push_back("--default");
    // For an unset NoProxyFor, kreadconfig prints the sentinel; the match below turns that into a
    // present result with an empty inner value.
    args.push_back(absent);
    std::optional<std::string> value = readProgram(m_kreadconfig, args);
    if (!value) {
        return std::nullopt;
    }
    if (*value == absent) {
        return std::optional<std::string>();
    }
    return std::optional<std::string>(std::move(*value));
}

std::vector<std::string> KdeProxy::base(const std::string &key) const {
    // The file, group and key that every read, write and delete targets.
    return {"--file", "kioslaverc", "--group", group, "--key", key};
}

void KdeProxy::write(const std::string &key, const std::string &value) {
    std::vector<std::string> args = base(key);
    // The value becomes the last positional argument to kwriteconfig.
    args.push_back(value);
    note(runProgram(m_kwriteconfig, args), key);
}

void KdeProxy::remove(const std::string &key) {
    std::vector<std::string> args = base(key);
    // kwriteconfig's --delete removes the key instead of writing a value.
    args.push_back("--delete");
    note(runProgram(m_kwriteconfig, args), key);
}

void KdeProxy::note(int status, const std::string &key) {
    if (status != 0) {
        std::cerr << "proxy-helper: kwriteconfig failed for " << key << "\n";
        m_ok = false;
    }
}

bool KdeProxy::finish() {
    // Returns whether every write since the last finish succeeded, and sets m_ok back to true.
    return std::exchange(m_ok, true);
}
