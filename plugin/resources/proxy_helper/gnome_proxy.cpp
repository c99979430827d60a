/*
 * Reads and changes the GNOME proxy settings by running gsettings once per key. get returns a
 * value in gsettings' printed form, where strings keep their quotes ('manual') and numbers do not
 * (7890); set writes one key and reset drops it back to the schema default. Writes never stop on a
 * failure: note records any non-zero exit in m_ok, and finish reports that and rearms it, so
 * turnOn, clear and restore try all their keys and then give one result. snapshot and restore walk
 * the same key list, so a copy taken by one fits the other.
 */
#include "gnome_proxy.h"

#include "programs.h"

#include <iostream>
#include <utility>

namespace {

const std::string proxySchema = "org.gnome.system.proxy";
const std::string httpSchema = "org.gnome.system.proxy.http";
const std::string httpsSchema = "org.gnome.system.proxy.https";
const std::string socksSchema = "org.gnome.system.proxy.socks";
const std::string ftpSchema = "org.gnome.system.proxy.ftp";

/// What a saved copy holds, in the order it is given back: "mode" last, so that programs
/// watching it see the finished settings when it changes.
const std::vector<std::pair<std::string, std::string>> &savedKeys() {
    // Built once on first use. Both snapshot and restore follow this order, so "mode" is the last
    // key written back.
    static const std::vector<std::pair<std::string, std::string>> keys{
        {httpSchema, "host"},
        {httpSchema, "port"},
        {httpsSchema, "host"},
        {httpsSchema, "port"},
        {socksSchema, "host"},
        {socksSchema, "port"},
        {ftpSchema, "host"},
        {ftpSchema, "port"},
        {proxySchema, "ignore-hosts"},
        {proxySchema, "use-same-proxy"},
        {proxySchema, "autoconfig-url"},
        {proxySchema, "mode"},
    };
    return keys;
}

} // namespace

bool GnomeProxy::available() const {
    // A zero exit from listing the proxy schema's keys counts as available; quiet keeps the
    // probe's output off the terminal.
    return runProgram(m_gsettings, {"list-keys", proxySchema}, true) == 0;
}

bool GnomeProxy::pointsAt(const std::string &httpPort) {
    // Compares raw printed values: strings come back quoted, and the integer port comes back bare,
    // so "7890" matches an httpPort of "7890". A failed read gives an empty optional, which never
    // equals a text, so it yields false.
    return get(proxySchema, "mode") == "'manual'" && get(httpSchema, "host") == "'127.0.0.1'" &&
           get(httpSchema, "port") == httpPort;
}

std::optional<std::vector<Setting>> GnomeProxy::snapshot() {
    std::vector<Setting> settings;
    for (const auto &[schema, key] : savedKeys()) {
        std::optional<std::string> value = get(schema, key);
        if (!value) {
            // One unreadable key fails the whole copy, so the caller never saves a partial
            // snapshot.
            std::cerr << "proxy-helper: cannot read " << schema << " " << key << "\n";
            return std::nullopt;
        }
        // get always prints a value (the default when unset), so every entry saved here has a
        // value and restore sets it rather than resetting it.
        settings.push_back({schema, key, std::move(value)});
    }
    return settings;
}

bool GnomeProxy::turnOn(const std::string &httpPort, const std::string &sockPort) {
    // HTTP and HTTPS share httpPort; SOCKS gets sockPort.
    for (const auto &[schema, port] :
         {std::pair{httpSchema, httpPort}, std::pair{httpsSchema, httpPort},
          std::pair{socksSchema, sockPort}}) {
        set(schema, "host", "'127.0.0.1'");
        set(schema, "port", port);
    }
    set(proxySchema, "ignore-hosts", "['localhost', '127.0.0.0/8', '::1']");
    set(proxySchema, "mode", "'manual'");
    return finish();
}

bool GnomeProxy::clear() {
    set(proxySchema, "mode", "'none'");
    for (const std::string &schema : {httpSchema, httpsSchema, socksSchema}) {
        reset(schema, "host");
        reset(schema, "port");
    }
    reset(proxySchema, "ignore-hosts");
    return finish();
}

bool GnomeProxy::restore(const std::vector<Setting> &saved) {
    for (const auto &[schema, key] : savedKeys()) {
        const Setting *setting = findSetting(saved, schema, key);
        if (setting == nullptr) {
            continue;
        }
        if (setting->value) {
            set(schema, key, *setting->value);
        } else {
            // A saved entry without a value (a "-" line in the copy) is reset to the schema
            // default.
            reset(schema, key);
        }
    }
    return finish();
}

std::optional<std::string> GnomeProxy::get(const std::string &schema,
                                           const std::string &key) const {
    return readProgram(m_gsettings, {"get", schema, key});
}

void GnomeProxy::set(const std::string &schema, const std::string &key, const std::string &value) {
    note(runProgram(m_gsettings, {"set", schema, key, value}), schema + " " + key);
}

void GnomeProxy::reset(const std::string &schema, const std::string &key) {
    note(runProgram(m_gsettings, {"reset", schema, key}), schema + " " + key);
}

void GnomeProxy::note(int status, const std::string &what) {
    if (status != 0) {
        std::cerr << "proxy-helper: gsettings failed for " << what << "\n";
        m_ok = false;
    }
}

bool GnomeProxy::finish() {
    // Returns whether every write since the last finish succeeded and sets m_ok back to true for
    // the next operation.
    return std::exchange(m_ok, true);
}
