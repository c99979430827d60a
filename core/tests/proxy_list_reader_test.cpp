#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <yaml-cpp/yaml.h>

#include "config/config_error.h"
#include "config/config_parser.h"
#include "config/proxy_list_reader.h"

namespace core {
namespace {

std::string read_data_file(const std::string &name) {
    std::ifstream in(std::string(CORE_TEST_DATA) + "/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

/// The proxy entries as the whole document's tree gives them: merge keys resolved, written
/// out again, with their lines.
std::vector<std::pair<std::string, int>> entries_from_tree(const std::string &yaml) {
    YAML::Node root = YAML::Load(yaml);
    ConfigParser::resolve_merge_keys(root);
    std::vector<std::pair<std::string, int>> out;
    for (const auto &e : root["proxies"])
        out.emplace_back(YAML::Dump(e), e.Mark().line + 1);
    return out;
}

/// The same, from the entries the reader split off.
std::vector<std::pair<std::string, int>> entries_from_split(const ProxyListReader::Split &split) {
    std::vector<std::pair<std::string, int>> out;
    for (const auto &entry : split.entries) {
        YAML::Node e = YAML::Load(entry.text);
        ConfigParser::resolve_merge_keys(e);
        out.emplace_back(YAML::Dump(e), entry.line);
    }
    return out;
}

/// The document's tree without its proxy list, written out: what the rest must still say.
std::string tree_without_proxies(const std::string &yaml) {
    YAML::Node root = YAML::Load(yaml);
    root.remove("proxies");
    return YAML::Dump(root);
}

// The real-world documents (anchors, merge keys, comments inside the list, flow and block
// entries, emoji names): split entry by entry they give the tree's entries, on the tree's
// lines, and the rest of the document reads as the tree did.
TEST(ProxyListReader, GivesTheTreesEntriesForRealWorldDocuments) {
    for (const char *name : {"a1den23-rules-emoji-config.yaml", "clash-rs-full.yaml",
                             "mihomo-docs-config.yaml", "clash-v1.18-configuration-reference.yaml",
                             "metacubex-wiki-example-geox.yaml"}) {
        SCOPED_TRACE(name);
        const std::string yaml = read_data_file(name);
        ASSERT_FALSE(yaml.empty());
        const auto split = ProxyListReader::split(yaml);
        ASSERT_TRUE(split.has_value());
        EXPECT_EQ(entries_from_split(*split), entries_from_tree(yaml));
        EXPECT_EQ(tree_without_proxies(split->rest), tree_without_proxies(yaml));
        // Same number of lines: errors further down keep pointing at the right line.
        EXPECT_EQ(std::count(split->rest.begin(), split->rest.end(), '\n'),
                  std::count(yaml.begin(), yaml.end(), '\n'));

        // And the parser's configuration is the tree's: every definition, on its line.
        const Config config = ConfigParser::parse_text(yaml);
        const auto expected = entries_from_tree(yaml);
        ASSERT_EQ(config.proxies.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(config.proxies[i].definition, expected[i].first);
            EXPECT_EQ(config.proxies[i].line, expected[i].second);
        }
    }
}

// Shapes the reader handles itself: anchors and merge keys within an entry, a flow list, the
// list last in the document, an empty list, no list, a list the next key follows on the line
// after a comment.
TEST(ProxyListReader, SplitsListsOfEveryShape) {
    struct Case {
        const char *what;
        const char *yaml;
        std::size_t entries;
    };
    const Case cases[] = {
        {"merge key inside an entry",
         "mode: rule\nproxies:\n  - name: a\n    base: &b {type: socks5, port: 1}\n    <<: *b\n"
         "  - {name: b, type: http, server: h, port: 2}\nrules: [MATCH,DIRECT]\n",
         2},
        {"flow list across lines",
         "proxies: [{name: a, type: socks5, server: s, port: 1},\n"
         "  {name: b, type: socks5, server: s, port: 2}]\nmode: global\n",
         2},
        {"list last, anchors in the rest", "x: &d {type: select}\nproxy-groups:\n"
                                           "  - {name: g, <<: *d, proxies: [a]}\n"
                                           "proxies:\n- {name: a, type: socks5, server: s, port: 1}\n",
         1},
        {"empty list", "proxies: []\nmode: rule\n", 0},
        {"no list", "mode: rule\n", 0},
        {"comment before the next key",
         "proxies:\n  - {name: a, type: socks5, server: s, port: 1}\n# end of nodes\nmode: direct\n",
         1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string yaml = c.yaml;
        const auto split = ProxyListReader::split(yaml);
        ASSERT_TRUE(split.has_value());
        EXPECT_EQ(split->entries.size(), c.entries);
        if (c.entries > 0)
            EXPECT_EQ(entries_from_split(*split), entries_from_tree(yaml));
        EXPECT_EQ(tree_without_proxies(split->rest), tree_without_proxies(yaml));
        const Config config = ConfigParser::parse_text(yaml);
        ASSERT_EQ(config.proxies.size(), c.entries);
    }
}

// What cannot be split faithfully is left to the whole tree, and the configuration is still
// the tree's.
TEST(ProxyListReader, LeavesToTheTreeWhatItCannotSplit) {
    struct Case {
        const char *what;
        const char *yaml;
        std::size_t proxies; ///< what the parser reads from it
    };
    const Case cases[] = {
        {"entry merges an anchor of the rest",
         "defaults: &d {type: socks5, server: s}\nproxies:\n  - {name: a, port: 1, <<: *d}\n", 1},
        {"rest aliases an entry's anchor",
         "proxies:\n  - &first {name: a, type: socks5, server: s, port: 1}\nkeep: *first\n", 1},
        {"one entry aliases another's anchor",
         "proxies:\n  - {name: a, type: socks5, server: &s h, port: 1}\n"
         "  - {name: b, type: socks5, server: *s, port: 2}\n",
         2},
        {"quoted merge-like key", "proxies:\n  - {name: a, type: socks5, \"<<\": {port: 3}}\n", 1},
        {"top level in flow style", "{proxies: [{name: a, type: socks5}], mode: rule}\n", 1},
        {"repeated proxies key",
         "proxies: [{name: a, type: socks5}]\nproxies: [{name: b, type: http}]\n", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(ProxyListReader::split(c.yaml).has_value());
        try {
            EXPECT_EQ(ConfigParser::parse_text(c.yaml).proxies.size(), c.proxies);
        } catch (const ConfigError &e) {
            ADD_FAILURE() << e.what();
        }
    }
    // The merged fields reach the entry, as through the tree.
    const Config merged = ConfigParser::parse_text(cases[0].yaml);
    EXPECT_EQ(merged.proxies[0].type, "socks5");
    EXPECT_EQ(merged.proxies[0].fields()["server"].Scalar(), "s");
}

// Errors name the line the whole tree names, for a fault inside an entry and one after the
// list; a list that is not a list, and a broken document, are refused as before.
TEST(ProxyListReader, ErrorsKeepTheirLines) {
    struct Case {
        const char *yaml;
        const char *message;
    };
    const Case cases[] = {
        {"mode: rule\nproxies:\n  - name: a\n    type: socks5\n  - server: s\n    name:\n"
         "      - not a text\n    type: http\n",
         "key 'name' at line 7: expected a text"},
        {"proxies:\n  - {name: a, type: socks5}\n  - {type: http}\n",
         "key 'proxies' at line 3: expected a proxy with a name"},
        {"proxies:\n  - {name: a, type: socks5}\n  - {name: b, type: http}\n\nmode: sideways\n",
         "key 'mode' at line 5: expected rule, global or direct"},
        {"proxies: {a: 1}\n", "key 'proxies' at line 1: expected a list of proxies"},
        {"proxies:\n  - {name: a, type: socks5\nmode: rule\n", "YAML error at line"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.yaml);
        try {
            ConfigParser::parse_text(c.yaml);
            ADD_FAILURE() << "accepted";
        } catch (const ConfigError &e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

} // namespace
} // namespace core
