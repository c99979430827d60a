#pragma once

#include "clash/clash_config.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>

/// What reading a document gives, as one JSON object keyed like the record's fields.
QJsonObject configSummary(const ClashConfig &config);

/// The subscription's traffic and plan end as the list shows them:
/// "12.3 GB / 100 GB  到期 2027-01-31", the expired text when past; empty when nothing is known.
QString subscriptionUsageLine(const SubscriptionInfo &info,
                              const QDateTime &now = QDateTime::currentDateTime());
