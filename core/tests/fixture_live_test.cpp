// The real-world documents run live: every Shadowsocks node the core can speak (inline
// providers' too) is pointed at a local ss-server with the node's own cipher and password
// (behind a server of its plugin for nodes with simple-obfs or v2ray-plugin; our own server
// for 2022 ciphers, with a real key where the document shows a placeholder), every other
// proxy provider is served locally (http) or written where the document says (file), and
// traffic is sent through each of those nodes in global mode. The rest of each document
// (groups, rules, DNS, nodes of other types) stays as it is.
#include <gtest/gtest.h>

#include <yaml-cpp/yaml.h>

#include <map>
#include <set>

#include "common/base64.h"
#include "crypto/aead_method.h"
#include "crypto/key_derivation.h"
#include "file_origin.h"
#include "test_support.h"

namespace core::test {
namespace {

using namespace std::chrono_literals;

/// One server per cipher and password (ss-server, or our own for 2022 ciphers), and plugin
/// servers in front of them, each started on first use.
class SsServers {
public:
    std::uint16_t port_for(const std::string &cipher, const std::string &password) {
        auto key = cipher + '\n' + password;
        if (auto it = ports_.find(key); it != ports_.end())
            return it->second;
        std::uint16_t port;
        if (AeadMethod::find(cipher)->edition_2022) {
            // "identity:user" keys: the server knows the identity key and the user.
            auto colon = password.find(':');
            servers_2022_.push_back(
                colon == std::string::npos
                    ? std::make_unique<Ss2022Server>(cipher, password)
                    : std::make_unique<Ss2022Server>(
                          cipher, password.substr(0, colon),
                          std::vector<std::string>{"--user", password.substr(colon + 1)}));
            port = servers_2022_.back()->port;
        } else {
            servers_.push_back(std::make_unique<SsServer>(cipher, password));
            port = servers_.back()->port;
        }
        EXPECT_TRUE(wait_for_port(port, 10s)) << cipher;
        return ports_[key] = port;
    }

    /// A server of `plugin` (obfs-server or v2ray-plugin's) in front of `ss_port`.
    std::uint16_t plugin_port_for(const std::string &plugin, const std::string &mode,
                                  std::uint16_t ss_port) {
        auto key = plugin + '\n' + mode + '\n' + std::to_string(ss_port);
        auto it = plugins_.find(key);
        if (it == plugins_.end()) {
            std::uint16_t port = free_port();
            auto local = std::to_string(port), remote = std::to_string(ss_port);
            auto server =
                plugin == "obfs"
                    ? std::make_unique<ChildProcess>(
                          "obfs-server",
                          std::vector<std::string>{"-s", "127.0.0.1", "-p", local, "-r",
                                                   "127.0.0.1:" + remote, "--obfs", mode})
                    : std::make_unique<ChildProcess>(
                          "ss-v2ray-plugin",
                          std::vector<std::string>{"-server", "-localAddr", "127.0.0.1",
                                                   "-localPort", local, "-remoteAddr", "127.0.0.1",
                                                   "-remotePort", remote, "-loglevel", "none"});
            EXPECT_TRUE(wait_for_port(port, 10s)) << plugin;
            it = plugins_.emplace(key, std::pair{port, std::move(server)}).first;
        }
        return it->second.first;
    }

private:
    std::map<std::string, std::uint16_t> ports_;
    std::vector<std::unique_ptr<SsServer>> servers_;
    std::vector<std::unique_ptr<Ss2022Server>> servers_2022_;
    std::map<std::string, std::pair<std::uint16_t, std::unique_ptr<ChildProcess>>> plugins_;
};

/// A node's plugin and its mode ("" without a plugin).
std::pair<std::string, std::string> plugin_of(const YAML::Node &proxy) {
    if (!proxy["plugin"])
        return {};
    auto opts = proxy["plugin-opts"];
    std::string mode = opts && opts.IsMap() && opts["mode"] ? opts["mode"].as<std::string>() : "";
    return {proxy["plugin"].as<std::string>(), mode};
}

/// True for plugins a local server can stand behind: simple-obfs, and v2ray-plugin over a
/// plain WebSocket at the default path.
bool runnable_plugin(const YAML::Node &proxy) {
    auto [plugin, mode] = plugin_of(proxy);
    if (plugin == "obfs")
        return (mode == "http" || mode == "tls") && have_program("obfs-server");
    auto opts = proxy["plugin-opts"];
    bool plain = !opts["tls"] || !opts["tls"].as<bool>();
    bool root = !opts["path"] || opts["path"].as<std::string>() == "/";
    return plugin == "v2ray-plugin" && (mode.empty() || mode == "websocket") && plain && root &&
           have_program("ss-v2ray-plugin");
}

bool speakable_ss(const YAML::Node &proxy) {
    if (!proxy["type"] || proxy["type"].as<std::string>() != "ss" || !proxy["cipher"] ||
        !proxy["password"])
        return false;
    const auto *method = AeadMethod::find(proxy["cipher"].as<std::string>());
    if (!method || (method->edition_2022 && !have_ss2022_server()))
        return false;
    return !proxy["plugin"] || runnable_plugin(proxy);
}

/// Points a Shadowsocks node at a local ss-server with its own cipher and password (through
/// a server of its plugin when it has one). A 2022 node whose password is a placeholder
/// rather than keys gets a real key.
std::string point_at_local(YAML::Node proxy, SsServers &servers) {
    proxy["server"] = "127.0.0.1";
    const auto &method = *AeadMethod::find(proxy["cipher"].as<std::string>());
    std::string problem;
    if (method.edition_2022 &&
        !parse_2022_password(method, proxy["password"].as<std::string>(), problem))
        proxy["password"] = base64_encode(std::string(method.key_size, 'k'));
    auto port =
        servers.port_for(proxy["cipher"].as<std::string>(), proxy["password"].as<std::string>());
    if (auto [plugin, mode] = plugin_of(proxy); !plugin.empty())
        port = servers.plugin_port_for(plugin, mode, port);
    proxy["port"] = port;
    return proxy["name"].as<std::string>();
}

/// Regions that served providers name nodes after, for the documents' region groups.
const std::vector<std::string> kRegions = {"🇭🇰 香港", "🇯🇵 日本"};

/// A provider document with one node on a local ss-server, and one more per region.
std::string provider_document(const std::string &node, std::uint16_t port) {
    std::string out = "proxies:\n";
    std::vector<std::string> names = {node};
    for (const auto &region : kRegions)
        names.push_back(region + " " + node);
    for (const auto &name : names)
        out += "  - {name: \"" + name +
               "\", type: ss, server: 127.0.0.1, port: " + std::to_string(port) +
               ", cipher: aes-128-gcm, password: provider-pass}\n";
    return out;
}

struct LiveDocument {
    std::string text;               ///< the document with local servers and ports
    std::vector<std::string> nodes; ///< the document's own Shadowsocks nodes, now live
    std::map<std::string, std::string> provider_nodes;    ///< provider → its live node
    std::multimap<std::string, std::string> region_nodes; ///< region → served nodes named so
    std::map<std::string, std::string> provider_files;    ///< path in the working dir → text
    /// Providers the core leaves out: files whose path leaves the working directory, and
    /// inline ones without a node that can run here.
    std::vector<std::string> left_out;
};

/// Points the document's Shadowsocks nodes and providers at local servers and replaces its
/// listening ports by one mixed port, so it can run here. Authentication stays: a document
/// that asks for it lets loopback clients skip it (skip-auth-prefixes).
LiveDocument make_live(const std::string &file, SsServers &servers, FileOrigin &files) {
    YAML::Node doc = YAML::LoadFile(file);
    LiveDocument live;
    for (const char *key :
         {"port", "socks-port", "redir-port", "tproxy-port", "mixed-port", "external-controller",
          "external-ui", "secret", "listeners", "tun", "interface-name", "routing-mark"})
        doc.remove(key);
    doc["mixed-port"] = "$MIXED";
    doc["allow-lan"] = false;
    if (auto proxies = doc["proxies"]; proxies && proxies.IsSequence()) {
        for (auto proxy : proxies) {
            if (speakable_ss(proxy))
                live.nodes.push_back(point_at_local(proxy, servers));
        }
    }
    if (auto providers = doc["proxy-providers"]; providers && providers.IsMap()) {
        auto port = servers.port_for("aes-128-gcm", "provider-pass");
        for (auto entry : providers) {
            auto name = entry.first.as<std::string>();
            auto provider = entry.second;
            auto type = provider["type"] ? provider["type"].as<std::string>() : "";
            auto path = provider["path"] ? provider["path"].as<std::string>() : "";
            auto node = "live-" + name;
            auto body = provider_document(node, port);
            if (type == "inline") {
                // Its own nodes, written in the document, go to local servers; the first is
                // renamed so that a node of the document with the same name cannot stand in.
                bool found = false;
                if (auto payload = provider["payload"]; payload && payload.IsSequence())
                    for (auto proxy : payload)
                        if (speakable_ss(proxy)) {
                            point_at_local(proxy, servers);
                            if (!found)
                                proxy["name"] = node;
                            found = true;
                        }
                if (!found) {
                    live.left_out.push_back(name);
                    continue;
                }
            } else if (type == "http") {
                files.set("/" + name, body);
                provider["url"] = files.url("/" + name);
            } else if (type == "file" && !path.empty() && path[0] != '/' &&
                       path.find("..") == std::string::npos) {
                live.provider_files[path] = body;
            } else {
                live.left_out.push_back(name);
                continue;
            }
            // The provider's override may add to the names it serves.
            auto affix = [&](const char *key) {
                auto o = provider["override"];
                return o && o.IsMap() && o[key] ? o[key].as<std::string>() : std::string();
            };
            auto served = [&](const std::string &n) {
                return affix("additional-prefix") + n + affix("additional-suffix");
            };
            live.provider_nodes[name] = served(node);
            if (type != "inline")
                for (const auto &region : kRegions)
                    live.region_nodes.emplace(region, served(region + " " + node));
        }
    }
    YAML::Emitter out;
    out << doc;
    live.text = out.c_str();
    // The emitter quotes the placeholder; the port must be a number.
    auto pos = live.text.find("\"$MIXED\"");
    if (pos != std::string::npos)
        live.text.replace(pos, 8, "$MIXED");
    return live;
}

/// The nodes of a provider as the controller lists them.
std::set<std::string> provider_members(CoreHarness &core, const std::string &provider) {
    std::set<std::string> names;
    auto reply = core.api("GET", "/providers/proxies/" + percent_encode(provider));
    if (reply.status != 200)
        return names;
    auto v = json::parse(reply.body);
    if (!v || !v->find("proxies"))
        return names;
    for (const auto &p : v->find("proxies")->as_array())
        names.insert(p.find("name")->as_string());
    return names;
}

/// Sends a request through `node` (selected in GLOBAL) and returns the chain it took.
std::vector<std::string> chain_through(CoreHarness &core, const Origin &origin,
                                       const std::string &node) {
    core.wait_for_no_connections(); // the previous node's tunnel may still be listed
    auto put = core.api("PUT", "/proxies/GLOBAL", R"({"name":")" + node + R"("})");
    EXPECT_EQ(put.status, 204) << node << ": " << put.body;
    HeldTunnel tunnel(core.mixed_port(), "127.0.0.1", origin.port());
    EXPECT_TRUE(tunnel.ok()) << node;
    EXPECT_EQ(tunnel.get("/live"), "origin:/live") << node;
    std::vector<std::string> chain;
    auto snapshot = core.connections();
    auto *conns = snapshot.find("connections");
    if (conns && !conns->as_array().empty())
        for (const auto &c : conns->as_array()[0].find("chains")->as_array())
            chain.push_back(c.as_string());
    return chain;
}

/// The member names of a group as the controller lists them.
std::set<std::string> group_members(CoreHarness &core, const std::string &group) {
    std::set<std::string> names;
    auto v = json::parse(core.api("GET", "/proxies/" + percent_encode(group)).body);
    if (v && v->find("all"))
        for (const auto &m : v->find("all")->as_array())
            names.insert(m.as_string());
    return names;
}

/// Region groups of the documents: every proxy and provider included, filtered by name.
struct RegionGroup {
    const char *document;
    const char *group;
    const char *region; ///< of kRegions
};
const RegionGroup kRegionGroups[] = {
    {"a1den23-rules-emoji-config.yaml", "🇭🇰 HongKong", "🇭🇰 香港"},
    {"a1den23-rules-emoji-config.yaml", "🇯🇵 Japan", "🇯🇵 日本"},
    {"metacubex-wiki-example-geox.yaml", "香港", "🇭🇰 香港"},
    {"metacubex-wiki-example-geox.yaml", "日本", "🇯🇵 日本"},
};

/// Each region group holds the served nodes of its region and none of the others, and
/// carries traffic through one of them.
void check_region_groups(CoreHarness &core, const Origin &origin, const std::string &document,
                         const LiveDocument &live) {
    for (const auto &g : kRegionGroups) {
        if (document != g.document)
            continue;
        SCOPED_TRACE(g.group);
        auto members = group_members(core, g.group);
        for (const auto &[region, node] : live.region_nodes)
            EXPECT_EQ(members.count(node), region == g.region ? 1u : 0u) << node;
        auto chain = chain_through(core, origin, g.group);
        ASSERT_GE(chain.size(), 2u);
        EXPECT_TRUE(members.count(chain.front())) << chain.front();
        EXPECT_EQ(chain[1], g.group);
    }
}

class LiveFixture : public testing::TestWithParam<const char *> {};

TEST_P(LiveFixture, ShadowsocksNodesAndProvidersCarryTraffic) {
    if (!have_program("ss-server"))
        GTEST_SKIP() << "ss-server (shadowsocks-libev) is needed";
    SsServers servers;
    FileOrigin files;
    Origin origin;
    auto live = make_live(std::string(CORE_TEST_DATA) + "/" + GetParam(), servers, files);
    ASSERT_FALSE(live.nodes.empty() && live.provider_nodes.empty())
        << "nothing to run live in " << GetParam();

    CoreHarness core(live.text);
    // File providers are written where the document says and re-read through the controller.
    for (const auto &[path, body] : live.provider_files)
        core.dir().write(path, body);
    for (const auto &[provider, node] : live.provider_nodes) {
        if (!live.provider_files.empty())
            core.api("PUT", "/providers/proxies/" + percent_encode(provider));
        bool loaded = false;
        for (int i = 0; i < 100 && !loaded; ++i) {
            loaded = provider_members(core, provider).count(node) > 0;
            if (!loaded)
                std::this_thread::sleep_for(50ms);
        }
        EXPECT_TRUE(loaded) << GetParam() << ": provider " << provider << " never listed " << node;
    }
    for (const auto &provider : live.left_out)
        EXPECT_EQ(core.api("GET", "/providers/proxies/" + percent_encode(provider)).status, 404)
            << GetParam() << ": " << provider;
    ASSERT_EQ(core.api("PATCH", "/configs", R"({"mode":"global"})").status, 204);

    std::vector<std::string> all = live.nodes;
    for (const auto &[provider, node] : live.provider_nodes)
        all.push_back(node);
    for (const auto &node : all) {
        auto chain = chain_through(core, origin, node);
        ASSERT_FALSE(chain.empty()) << GetParam() << ": " << node;
        EXPECT_EQ(chain.front(), node) << GetParam();
    }
    check_region_groups(core, origin, GetParam(), live);
}

INSTANTIATE_TEST_SUITE_P(RealWorld, LiveFixture,
                         testing::Values("a1den23-rules-emoji-config.yaml", "clash-rs-full.yaml",
                                         "clash-v1.18-configuration-reference.yaml",
                                         "metacubex-wiki-example-geox.yaml",
                                         "mihomo-docs-config.yaml"));

} // namespace
} // namespace core::test
