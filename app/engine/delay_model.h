#pragma once

#include <QJsonObject>
#include <QString>
#include <QVariant>

#include <optional>
#include <stdexcept>

/// One latency result of the delay service for one node.
class DelayModel {
public:
    /// Reads "proxy", "status" and "delay"; a member of another type throws std::invalid_argument.
    static DelayModel fromJson(const QJsonObject &json);
    QJsonObject toJson() const;
    /// "DelayModel{proxy: ..., status: ..., delay: ...}", absent values as "null".
    QString toString() const;

    std::optional<QString> proxy;
    std::optional<QString> status;
    /// Milliseconds, integer or real.
    std::optional<double> delay;
};
