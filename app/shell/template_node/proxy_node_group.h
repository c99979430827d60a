#pragma once

#include "utils/plain_map.h"

#include <QString>
#include <QStringList>

/// One proxy group of a template node file.
struct ProxyNodeGroup {
    /// The file the group came from; the store sets it after reading.
    QString fileName = QStringLiteral("orvanta-dev.yaml");
    /// Emoji markers of the file are decoded.
    QString name;
    QString type;
    /// Member names as written in the file: emoji stay in their marker form.
    QStringList proxies;

    /// "type" is required and "proxies" must be a list; otherwise throws std::invalid_argument.
    /// List elements that are not texts are logged and left out.
    static ProxyNodeGroup fromJson(const PlainMap &json);

    /// fileName, name, type, proxies — in this order.
    PlainMap toJson() const;
    /// The JSON text of toJson().
    QString toString() const;

    friend bool operator==(const ProxyNodeGroup &, const ProxyNodeGroup &) = default;
};
