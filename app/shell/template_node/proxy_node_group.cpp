/*
 * Reads and writes one proxy group record. fromJson wraps every failure of its checked members in
 * a message that names the group.
 */
#include "shell/template_node/proxy_node_group.h"

#include "shell/template_node/record_fields.h"
#include "utils/plain_value.h"
#include "utils/yaml_emoji_util.h"

#include <stdexcept>

using namespace Qt::StringLiterals;

ProxyNodeGroup ProxyNodeGroup::fromJson(const PlainMap &json) {
    ProxyNodeGroup group;
    group.fileName = RecordFields::text(json, u"fileName"_s, group.fileName);
    group.name = YamlEmojiUtil::decodeEmojiFromYaml(RecordFields::text(json, u"name"_s, QString()));
    try {
        // No default makes "type" required. For example, {name: G2, proxies: [Q1]} fails as: proxy
        // group "G2": "type" is required.
        group.type = RecordFields::text(json, u"type"_s, std::nullopt);
        const auto proxies = RecordFields::texts(json, u"proxies"_s);
        if (!proxies)
            throw std::invalid_argument("\"proxies\" must be a list");
        group.proxies = *proxies;
    } catch (const std::invalid_argument &error) {
        // Name the group: a file holds many, and the user has to find the broken one.
        throw std::invalid_argument("proxy group \"" + group.name.toStdString() +
                                    "\": " + error.what());
    }
    return group;
}

PlainMap ProxyNodeGroup::toJson() const {
    // proxies is turned into a QVariantList of its texts, so the map holds plain variant values.
    return PlainMap{
        {u"fileName"_s, fileName},
        {u"name"_s, name},
        {u"type"_s, type},
        {u"proxies"_s, QVariant(QVariantList(proxies.cbegin(), proxies.cend()))},
    };
}

QString ProxyNodeGroup::toString() const {
    return PlainValue::toJsonText(QVariant::fromValue(toJson()));
}
