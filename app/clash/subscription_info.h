#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

/// What a subscription server says about itself in its reply headers: traffic used and
/// allowed, when the plan ends, how often to fetch again and the name it suggests; plus the
/// time of the last fetch that replaced the local copy. Every field is optional: a server
/// sends what it likes, and a value that cannot be read is left out rather than guessed.
struct SubscriptionInfo {
    std::optional<quint64> upload;
    std::optional<quint64> download;
    std::optional<quint64> total;
    /// Seconds since the epoch.
    std::optional<qint64> expire;
    /// "profile-update-interval", in hours.
    std::optional<int> updateIntervalHours;
    /// The name from "content-disposition".
    QString suggestedName;
    /// When a fetch last replaced the local copy.
    std::optional<QDateTime> lastUpdate;

    bool isEmpty() const;
    /// upload + download, when either is known (saturating).
    std::optional<quint64> used() const;
    bool expiredAt(const QDateTime &now) const;

    /// Reads "upload=N; download=N; total=N; expire=UNIX" into this record's usage fields.
    void parseUserInfo(const QByteArray &value);
    /// The hours of "profile-update-interval"; nothing for a non-positive or unreadable value.
    static std::optional<int> parseUpdateInterval(const QByteArray &value);
    /// The file name of a "content-disposition" value ("filename*=UTF-8''..." wins over
    /// "filename="), without a ".yaml"/".yml" ending.
    static QString parseContentDisposition(const QByteArray &value);
    /// Everything the reply headers tell; header names are matched in any case.
    static SubscriptionInfo fromHeaders(const QList<QPair<QByteArray, QByteArray>> &headers);
    /// Takes the header fields of a newer reply, keeping lastUpdate.
    void takeHeaderFields(const SubscriptionInfo &fresh);

    /// The saved form: only the fields that are known; numbers as text so none loses digits.
    QJsonObject toJson() const;
    static SubscriptionInfo fromJson(const QJsonObject &object);

    /// "12.3 GB": binary multiples, one decimal above bytes.
    static QString formatBytes(quint64 bytes);
};
