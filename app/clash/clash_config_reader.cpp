// Reading a parsed configuration document into the record's content.
#include "clash/clash_config.h"

#include "clash/config_read_error.h"
#include "clash/emoji/emoji_util.h"
#include "clash/map_ex.h"

#include <QDebug>
#include <QScopeGuard>
#include <QSet>
#include <QStringList>

#include <string>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {
// Builds the " (line N)" suffix of error messages; it is empty when the node has no positive line.
std::string at(const YAML::Node &node) {
    const int line = YamlText::line(node);
    return line > 0 ? " (line " + std::to_string(line) + ")" : std::string();
}

// Every shape error goes through here, so each message ends with the position of the offending
// node when it has one.
[[noreturn]] void fail(const std::string &what, const YAML::Node &where) {
    throw ConfigReadError(what + at(where));
}

/// The value under a top-level key that must be a sequence when present.
YAML::Node sequenceOrAbsent(const YamlMapping &document, std::string_view key) {
    const YAML::Node value = document.get(key);
    // An undefined node iterates as empty, so callers can loop over an absent list without
    // checking for it.
    if (YamlText::isAbsent(value))
        return YAML::Node();
    if (!value.IsSequence())
        fail("\"" + std::string(key) + "\" must be a list", value);
    return value;
}

YamlMapping mappingEntry(const YAML::Node &entry, std::string_view listKey) {
    if (!entry.IsMap())
        fail("an entry of \"" + std::string(listKey) + "\" must be a mapping", entry);
    YamlMapping map(entry);
    // Keys are read as text later, so a list or mapping used as a key is rejected up front.
    if (map.hasNonScalarKey())
        fail("an entry of \"" + std::string(listKey) + "\" has a key that is not a text", entry);
    return map;
}

QString ruleLine(const YAML::Node &entry, std::string_view listKey) {
    // Lists, mappings and undefined entries are rejected before the text is read, so a rule line
    // is always a scalar.
    if (!entry.IsDefined() || !entry.IsScalar())
        fail("an entry of \"" + std::string(listKey) + "\" must be a text", entry);
    const std::string &text = entry.Scalar();
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

Rule ruleAt(const YAML::Node &entry, std::string_view listKey, bool containRule) {
    // The rule parser only sees the text. Its errors are rethrown here with the entry's line
    // added. fail() never returns, so the function needs no return after the catch.
    try {
        return Rule::fromClashRuleString(ruleLine(entry, listKey), containRule);
    } catch (const ConfigReadError &error) {
        fail(error.what(), entry);
    }
}

/// The document's top level without its bulk: text values as written, lists and mappings
/// empty. It shares no memory with the tree, which can then go.
YAML::Node topLevelValues(const YAML::Node &document) {
    // Example: "rules: [a, b]" is kept as "rules: []" and "port: 7890" as the text 7890. Other
    // node kinds become null.
    YAML::Node values(YAML::NodeType::Map);
    for (const auto &entry : document) {
        const YAML::Node &value = entry.second;
        YAML::Node kept(YAML::NodeType::Null);
        if (value.IsScalar())
            kept = YamlText::detached(value);
        else if (value.IsSequence())
            kept = YAML::Node(YAML::NodeType::Sequence);
        else if (value.IsMap())
            kept = YAML::Node(YAML::NodeType::Map);
        // force_insert adds the key without looking for an equal one, so duplicate top-level keys
        // stay as they appear in the document.
        values.force_insert(YamlText::detached(entry.first), kept);
    }
    return values;
}

/// Groups list the same nodes over and over (several groups list every node): one text per
/// name instead of one per listing.
void shareMemberNames(const QList<ProxyGroupPtr> &groups) {
    // QSet::insert returns the element that is already stored when an equal one exists. The member
    // then shares that string's data, so a name listed by three groups is held once.
    QSet<QString> names;
    for (const ProxyGroupPtr &group : groups)
        for (QString &member : group->proxies)
            member = *names.insert(member);
}

// An absent key gives nullopt; any other value is its text as parsed by MapEx::parseInt.
std::optional<int> portOf(const YamlMapping &document, std::string_view key) {
    const YAML::Node value = document.get(key);
    if (YamlText::isAbsent(value))
        return std::nullopt;
    return MapEx::parseInt(YamlText::toStdString(value));
}
} // namespace

// Both the size check and the YAML parse happen here, before any record is touched, so a document
// that fails them leaves the previous content in place.
void ClashConfig::parseDocument(std::string_view text) {
    // Checked before any parsing. The sizes in the message are whole megabytes rounded down, so a
    // document of 5.9 MB is reported as 5 MB.
    if (text.size() > kMaxDocumentBytes) {
        throw ConfigReadError("the document is too large (" +
                              std::to_string(text.size() / (1024 * 1024)) + " MB; at most " +
                              std::to_string(kMaxDocumentBytes / (1024 * 1024)) + " MB are read)");
    }
    // Declared before the tree, so it runs once the tree is freed, whether reading succeeds
    // or throws. A record keeps nothing that points into the tree.
    const auto release = qScopeGuard([] { releaseFreedMemory(); });
    // Declared after the guard, so the tree is destroyed before the guard runs.
    YAML::Node document;
    try {
        // Emoji become marked names before parsing. A YAML syntax error is rethrown as
        // ConfigReadError with the parser's own message and no line suffix added here.
        document = YAML::Load(EmojiUtil::encodeEmojiUtf8(text));
    } catch (const YAML::Exception &error) {
        throw ConfigReadError(error.what());
    }
    // An empty document clears yamlMap and still goes through read(), which then empties every
    // list and applies the defaults.
    if (YamlText::isAbsent(document)) {
        yamlMap.reset();
        document = YAML::Node();
    } else if (document.IsMap()) {
        // Only the slimmed copy of the top level outlives this call; the full tree is freed on
        // return.
        yamlMap = std::make_shared<const YAML::Node>(topLevelValues(document));
    } else {
        throw ConfigReadError("the document's top level is not a mapping");
    }
    read(document);
}

void ClashConfig::releaseFreedMemory() {
    // A parsed tree is millions of small blocks below the records read from it; freed, the
    // allocator keeps its pages unless told to hand them back.
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

void ClashConfig::read(const YAML::Node &parsed) {
    // Input that is not a mapping reads as an empty mapping, so every section below comes out
    // empty or takes its default.
    const YamlMapping document = parsed.IsDefined() && parsed.IsMap() ? YamlMapping(parsed)
                                                                      : YamlMapping(YAML::Node());

    // Providers first: groups resolve their "use" against them.
    proxyGroups.clear();
    proxyGroupMap.clear();
    proxyProviders.clear();
    // A "proxy-providers" value that is absent or not a mapping is skipped without an error,
    // unlike "sub-rules" below.
    if (const YAML::Node providers = document.get("proxy-providers");
        providers.IsDefined() && providers.IsMap()) {
        const YamlMapping providerMap(providers);
        if (providerMap.hasNonScalarKey())
            fail("a provider name in \"proxy-providers\" is not a text", providers);
        for (const YamlMapping::Entry &entry : providerMap.entries()) {
            if (!entry.value.IsMap())
                fail("the provider \"" + std::string(entry.key) + "\" must be a mapping",
                     entry.value);
            auto provider = ProxyProvider::fromMap(YamlMapping(entry.value));
            // The name always comes from the mapping key, set after fromMap has built the
            // provider.
            provider->name = QString::fromUtf8(entry.key.data(), qsizetype(entry.key.size()));
            proxyProviders.insert(provider->name, provider);
        }
    }

    for (const YAML::Node &entry : sequenceOrAbsent(document, "proxy-groups")) {
        auto group = ProxyGroup::fromMap(mappingEntry(entry, "proxy-groups"));
        // Names in "use" with no matching provider are skipped without an error.
        for (const QString &providerName : std::as_const(group->use)) {
            if (auto provider = proxyProviders.value(providerName))
                group->providers.append(provider);
        }
        proxyGroups.append(group);
        proxyGroupMap.insert(group->name(), group);
    }
    // Runs after all groups are built, so names can be shared across groups.
    shareMemberNames(proxyGroups);

    proxies.clear();
    proxyMap.clear();
    for (const YAML::Node &entry : sequenceOrAbsent(document, "proxies")) {
        const YamlMapping map = mappingEntry(entry, "proxies");
        const YAML::Node type = map.get("type");
        // An absent type is passed on as it is; only a list or mapping in its place is rejected.
        if (!YamlText::isAbsent(type) && !type.IsScalar())
            fail("the \"type\" of a proxy must be a text", type);
        auto proxy = Proxy::fromClashMap(YamlText::toQString(type), map);
        proxies.append(proxy);
        proxyMap.insert(proxy->name(), proxy);
    }

    rules.clear();
    const YAML::Node ruleLines = sequenceOrAbsent(document, "rules");
    // ruleLines is undefined when "rules" is absent, and then nothing is reserved.
    if (ruleLines.IsDefined())
        rules.reserve(qsizetype(ruleLines.size()));
    for (const YAML::Node &entry : ruleLines)
        rules.append(ruleAt(entry, "rules", true));

    subRules.clear();
    if (const YAML::Node sets = document.get("sub-rules"); !YamlText::isAbsent(sets)) {
        if (!sets.IsMap())
            fail("\"sub-rules\" must be a mapping", sets);
        const YamlMapping setMap(sets);
        if (setMap.hasNonScalarKey())
            fail("a set name in \"sub-rules\" is not a text", sets);
        for (const YamlMapping::Entry &entry : setMap.entries()) {
            // Values that are not lists, and empty lists, are skipped without an error, so no
            // empty set is stored.
            if (!entry.value.IsSequence() || entry.value.size() == 0)
                continue;
            SubRule subRule;
            subRule.name = QString::fromUtf8(entry.key.data(), qsizetype(entry.key.size()));
            for (const YAML::Node &line : entry.value)
                subRule.rules.append(ruleAt(line, "sub-rules", false));
            subRules.insert(subRule.name, subRule);
        }
    }
    QStringList subRuleTexts;
    for (const SubRule &subRule : subRules.values())
        subRuleTexts.append(subRule.toString());
    qInfo().noquote() << "_subRules:" << ("{" + subRuleTexts.join(QStringLiteral(", ")) + "}");

    if (const YAML::Node controller = document.get("external-controller");
        !YamlText::isAbsent(controller)) {
        if (!controller.IsScalar())
            fail("\"external-controller\" must be a text", controller);
        externalController = YamlText::toQString(controller);
    } else {
        // Used only when the key is absent; a present value that is not text throws instead.
        externalController = QStringLiteral("127.0.0.1:9090");
    }

    // "port" is read only when "mixed-port" yields no value.
    port = portOf(document, "mixed-port");
    if (!port)
        port = portOf(document, "port");

    // The rule checks above have already passed every line. Each line starting with "MATCH"
    // overwrites the name, so the last one wins. "MATCH,GROUP" gives "GROUP" after the first six
    // characters are dropped, and a bare "MATCH" gives an empty name.
    for (const YAML::Node &entry : ruleLines) {
        const std::string &line = entry.Scalar(); // every entry was checked to be a text above
        if (line.compare(0, 5, "MATCH") == 0)
            matchGroupName = EmojiUtil::decodeEmojiUtf8(
                std::string_view(line).substr(std::min<size_t>(6, line.size())));
    }

    subscriptionExtensions.clear();
    const YAML::Node extensions = document.get("subscription-extension");
    // A value that is absent or not a list is ignored; each entry of a list must be a mapping.
    if (extensions.IsDefined() && extensions.IsSequence()) {
        for (const YAML::Node &entry : extensions)
            subscriptionExtensions.append(
                SubscriptionExtension::fromMap(mappingEntry(entry, "subscription-extension")));
    }
}
