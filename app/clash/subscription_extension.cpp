/*
 * Builds the record from a YAML mapping, where a missing description becomes empty and link and id
 * are read trimmed, and prints it as one brace-wrapped line.
 */
#include "clash/subscription_extension.h"

#include "clash/map_ex.h"

SubscriptionExtension SubscriptionExtension::fromMap(const YamlMapping &map) {
    return {MapEx::stringValForKey(map, "description").value_or(QString()),
            MapEx::trimmedString(map, "link"), MapEx::trimmedString(map, "id")};
}

QString SubscriptionExtension::toString() const {
    return QStringLiteral("{description:") + description + QStringLiteral(",link:") + link +
           QStringLiteral(",id:") + id + u'}';
}
