/*
 * Parses "proxy-groups" entries into ProxyGroup records, and converts group kinds between document
 * text, enumeration and text form through one table. fromMap reads the scalar settings, the
 * provider list "use" (a sequence, or else a JSON list written as text), the kind, the include-all
 * flags, the member filter and the member names. global() makes the added GLOBAL group. Member
 * names and filter expressions are stored decoded, while the group name keeps its marked form and
 * is decoded on each name() call.
 */
#include "clash/proxy_group.h"

#include "clash/config_read_error.h"
#include "clash/emoji/emoji_util.h"
#include "clash/map_ex.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>

#include <array>
#include <utility>

namespace {
// One row per kind. text is what a document writes and name is the enumerator's name used by
// textForm. They differ only for url-test and load-balance: urlTest is "url-test" and "urlTest".
struct GroupTypeInfo {
    ProxyGroupType value;
    const char16_t *text;
    const char16_t *name;
};
constexpr std::array<GroupTypeInfo, 6> kGroupTypes{{
    {ProxyGroupType::unknown, u"unknown", u"unknown"},
    {ProxyGroupType::select, u"select", u"select"},
    {ProxyGroupType::fallback, u"fallback", u"fallback"},
    {ProxyGroupType::urlTest, u"url-test", u"urlTest"},
    {ProxyGroupType::loadBalance, u"load-balance", u"loadBalance"},
    {ProxyGroupType::relay, u"relay", u"relay"},
}};

// Linear search of the table; a value with no row falls back to the unknown row.
const GroupTypeInfo &infoOf(ProxyGroupType value) {
    for (const auto &info : kGroupTypes) {
        if (info.value == value)
            return info;
    }
    return kGroupTypes[0];
}

// "use" written as something other than a sequence is taken as a JSON list of names.
QStringList useFromText(const QString &text) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    // For example, "a" fails to parse, and {"a":1} parses but is not an array. Both are logged and
    // give no names.
    if (error.error != QJsonParseError::NoError || !doc.isArray()) {
        qInfo().noquote() << "load use error:"
                          << (error.error != QJsonParseError::NoError ? error.errorString()
                                                                      : QStringLiteral("not a list"));
        return {};
    }
    QStringList names;
    for (const QJsonValue &value : doc.array()) {
        // One non-text item drops the whole list, not just that item: ["a", 1] gives no names.
        if (!value.isString()) {
            qInfo().noquote() << "load use error: not a list of texts";
            return {};
        }
        names.append(value.toString());
    }
    return names;
}
} // namespace

// Exact, case-sensitive match against the text column. fromMap trims first, so " url-test " still
// gives urlTest, while "URL-test" gives unknown.
ProxyGroupType ProxyGroupTypeExOnString::toProxyGroupType(const QString &text) {
    for (const auto &info : kGroupTypes) {
        if (text == QStringView(info.text))
            return info.value;
    }
    return ProxyGroupType::unknown;
}

QString documentText(ProxyGroupType value) { return QString::fromUtf16(infoOf(value).text); }

QString textForm(ProxyGroupType value) {
    return QStringLiteral("ProxyGroupType.") + QString::fromUtf16(infoOf(value).name);
}

std::shared_ptr<ProxyGroup> ProxyGroup::fromMap(const YamlMapping &map) {
    auto group = std::make_shared<ProxyGroup>();
    group->_name = MapEx::stringValForKey(map, "name").value_or(QString());
    group->interval = MapEx::intValForKey(map, "interval");
    group->disableUdp = MapEx::boolValForKey(map, "disable-udp");
    group->tolerance = MapEx::intValForKey(map, "tolerance");
    group->url = MapEx::trimmedString(map, "url");
    group->lazy = MapEx::boolValForKey(map, "lazy");
    group->strategy = MapEx::trimmedString(map, "strategy");

    const YAML::Node use = map.get("use");
    // The dereference relies on stringListValForKey giving a value for a sequence. Any other value
    // that isAbsent does not reject is turned into text and parsed as JSON.
    if (use.IsDefined() && use.IsSequence())
        group->use = *MapEx::stringListValForKey(map, "use");
    else if (!YamlText::isAbsent(use))
        group->use = useFromText(YamlText::toQString(use));

    group->type = ProxyGroupTypeExOnString::toProxyGroupType(MapEx::trimmedString(map, "type"));

    // include-all sets both flags whatever the specific keys say. For example, include-all: true
    // with include-all-providers: false still includes every provider.
    const bool includeAll = MapEx::boolValForKey(map, "include-all").value_or(false);
    group->includeAllProxies =
        includeAll || MapEx::boolValForKey(map, "include-all-proxies").value_or(false);
    group->includeAllProviders =
        includeAll || MapEx::boolValForKey(map, "include-all-providers").value_or(false);
    // Expressions are matched against decoded names, so they are decoded too.
    const auto expression = [&map](std::string_view key) {
        return EmojiUtil::decodeEmoji(MapEx::stringValForKey(map, key).value_or(QString()));
    };
    // exclude-type is kept as written and is not decoded; only the two expressions are.
    group->memberFilter =
        GroupMemberFilter(expression("filter"), expression("exclude-filter"),
                          MapEx::stringValForKey(map, "exclude-type").value_or(QString()));

    const YAML::Node members = map.get("proxies");
    if (!YamlText::isAbsent(members)) {
        // A scalar or mapping here is an error rather than being ignored. The message names the
        // group and the node's line.
        if (!members.IsSequence()) {
            throw ConfigReadError("\"proxies\" of the group \"" + group->_name.toStdString() +
                                  "\" must be a list (line " +
                                  std::to_string(YamlText::line(members)) + ")");
        }
        group->proxies.reserve(qsizetype(members.size()));
        // Each member is decoded from its UTF-8 text, so these names match the decoded names that
        // nodes and groups report from name().
        for (const YAML::Node &member : members)
            group->proxies.append(EmojiUtil::decodeEmojiUtf8(YamlText::toStdString(member)));
    }
    return group;
}

// Sets addedGlobal, which fromMap never does, so a group that the document itself names GLOBAL can
// be told apart. proxies stays empty here.
std::shared_ptr<ProxyGroup> ProxyGroup::global() {
    auto group = std::make_shared<ProxyGroup>();
    group->_name = QStringLiteral("GLOBAL");
    group->type = ProxyGroupType::select;
    group->addedGlobal = true;
    return group;
}

// Decoded on every call, while _name keeps the written form.
QString ProxyGroup::name() const { return EmojiUtil::decodeEmoji(_name); }
