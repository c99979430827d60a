#pragma once

#include "shell/template_node/grpc_opts.h"
#include "utils/plain_map.h"

#include <QString>
#include <QStringList>

/// One proxy node of a template node file. Members are read from the keys of the node's
/// mapping; a missing key or one without value takes the default shown.
struct ProxyNode {
    /// A new time-based UUID per record; not read from the file.
    QString id;
    QString fileName = QStringLiteral("orvanta-dev.yaml");
    /// Emoji markers of the file are decoded.
    QString name;
    QString username;
    QString password;
    QString type = QStringLiteral("http");
    QString server;
    int port = 80;
    bool tls = true;
    /// "skip-cert-verify"
    bool skipCertVerify = true;
    QString sni;
    QString uuid;
    QString alterId;
    QString cipher;
    QString network;
    QString servername;
    /// "grpc-opts"; empty when the key is missing or has no value.
    GrpcOpts grpcOpts;
    /// Elements that are not texts are logged and left out; not a list gives an empty list.
    QStringList alpn;

    /// Throws std::invalid_argument when a member has no result: "port" is not an integer,
    /// "tls" or "skip-cert-verify" is no truth value, or "grpc-opts" is not a mapping.
    static ProxyNode fromJson(const PlainMap &json);

private:
    static void readMembers(const PlainMap &json, ProxyNode &node);
};
