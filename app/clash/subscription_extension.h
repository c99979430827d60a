#pragma once

#include <QString>

class YamlMapping;

/// A link a subscription provider publishes with its document ("subscription-extension").
class SubscriptionExtension {
public:
    static SubscriptionExtension fromMap(const YamlMapping &map);

    QString description;
    QString link;
    QString id;

    /// "{description:...,link:...,id:...}"
    QString toString() const;
};
