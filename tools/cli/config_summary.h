#pragma once

#include "clash/clash_config.h"

#include <QJsonObject>

/// What reading a document gives, as one JSON object keyed like the record's fields.
QJsonObject configSummary(const ClashConfig &config);
