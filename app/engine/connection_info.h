#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QMetaType>
#include <QString>

#include <chrono>
#include <vector>

/// Totals of one "/connections" message and how long since the socket's connect began.
struct ConnectionInfo {
    qint64 downloadTotal = 0;
    qint64 uploadTotal = 0;
    std::chrono::milliseconds elapsed{0};

    /// Throws std::invalid_argument unless both totals are integers.
    static ConnectionInfo fromMap(const QJsonObject &map, std::chrono::milliseconds elapsed);
};
Q_DECLARE_METATYPE(ConnectionInfo)

/// One live connection of the core, in the words a user reads: where it goes, how it was
/// routed, and what it carried so far.
struct ConnectionEntry {
    /// The core's id (a UUID).
    QString id;
    /// "host:port", or "destinationIP:port" when the connection has no host name.
    QString address;
    /// "tcp" or "udp".
    QString network;
    /// The rule that routed it: "MATCH", "DOMAIN-SUFFIX(example.com)"; empty when the mode
    /// routed it without rules.
    QString rule;
    /// From the group the rule chose to the node that carries it: "Proxy → HK 01".
    QString chain;
    qint64 upload = 0;
    qint64 download = 0;
    /// When it began, milliseconds since the epoch (UTC); 0 when the core did not say.
    qint64 startMs = 0;

    /// Reads one element of a "/connections" message's "connections" list. Throws
    /// std::invalid_argument when it has no id.
    static ConnectionEntry fromMap(const QJsonObject &map);
    /// The rule as the configuration writes it: the controller's type names ("DomainSuffix")
    /// become the document's ("DOMAIN-SUFFIX"), with the payload in brackets when there is one.
    static QString ruleText(const QString &type, const QString &payload);
    /// The core lists a chain from the node outward to the groups; users read it the other
    /// way round, from the group the rule chose to the node.
    static QString chainText(const QJsonArray &chains);
    /// An RFC 3339 time ("2026-12-17T05:22:09.123Z") in milliseconds since the epoch; 0 when
    /// it is none.
    static qint64 parseStart(QStringView text);
    /// How long a connection has lasted: "0:07", "12:05", "1:02:03".
    static QString durationText(qint64 ms);
    /// The list's order: newest first, the id breaking ties so that every order is total.
    static bool listedBefore(const ConnectionEntry &a, const ConnectionEntry &b) {
        return a.startMs != b.startMs ? a.startMs > b.startMs : a.id < b.id;
    }
};
Q_DECLARE_TYPEINFO(ConnectionEntry, Q_RELOCATABLE_TYPE);

/// A whole "/connections" message: the totals and every live connection, newest first.
struct ConnectionList {
    qint64 downloadTotal = 0;
    qint64 uploadTotal = 0;
    std::vector<ConnectionEntry> connections;

    /// Throws std::invalid_argument for text that is no connection list; elements without an
    /// id are skipped.
    static ConnectionList fromJson(const QByteArray &json);
};
