/*
 * Builds a ProxyNode from one mapping of a template node file. fromJson sets the id and the two
 * members that name the record, then hands the rest to readMembers. It rethrows any
 * std::invalid_argument from readMembers with the node's name in front. Each member goes through
 * RecordFields, with the struct's own initial value as the default.
 */
#include "shell/template_node/proxy_node.h"

#include "shell/template_node/record_fields.h"
#include "utils/plain_value.h"
#include "utils/uuid.h"
#include "utils/yaml_emoji_util.h"

#include <stdexcept>

using namespace Qt::StringLiterals;

ProxyNode ProxyNode::fromJson(const PlainMap &json) {
    // A default-built node supplies the fallbacks, so the member initialisers in the header are
    // also the defaults used when reading.
    const ProxyNode defaults;
    ProxyNode node;
    // A fresh time-based UUID on every call, so reading the same record twice gives two different
    // ids.
    node.id = Uuid::v1();
    node.fileName = RecordFields::text(json, u"fileName"_s, defaults.fileName);
    // Read before the try, so the name is known when a later member fails.
    node.name = YamlEmojiUtil::decodeEmojiFromYaml(RecordFields::text(json, u"name"_s, QString()));
    try {
        readMembers(json, node);
    } catch (const std::invalid_argument &error) {
        // Name the node: a file holds many, and the user has to find the broken one.
        throw std::invalid_argument("proxy \"" + node.name.toStdString() + "\": " + error.what());
    }
    return node;
}

void ProxyNode::readMembers(const PlainMap &json, ProxyNode &node) {
    const ProxyNode defaults;
    node.username = RecordFields::text(json, u"username"_s, QString());
    node.password = RecordFields::text(json, u"password"_s, QString());
    node.type = RecordFields::text(json, u"type"_s, defaults.type);
    node.server = RecordFields::text(json, u"server"_s, QString());
    node.port = RecordFields::integer(json, u"port"_s, defaults.port);
    node.tls = RecordFields::truth(json, u"tls"_s, defaults.tls);
    node.skipCertVerify = RecordFields::truth(json, u"skip-cert-verify"_s, defaults.skipCertVerify);
    node.sni = RecordFields::text(json, u"sni"_s, QString());
    node.uuid = RecordFields::text(json, u"uuid"_s, QString());
    node.alterId = RecordFields::text(json, u"alterId"_s, QString());
    node.cipher = RecordFields::text(json, u"cipher"_s, QString());
    node.network = RecordFields::text(json, u"network"_s, QString());
    node.servername = RecordFields::text(json, u"servername"_s, QString());

    // Read by hand because it must be a mapping. An absent value keeps the empty options; anything
    // other than a PlainMap throws with its text form.
    const QVariant grpcOpts = json.value(u"grpc-opts"_s);
    if (!PlainValue::isAbsent(grpcOpts)) {
        if (grpcOpts.metaType() != QMetaType::fromType<PlainMap>())
            throw std::invalid_argument("\"grpc-opts\" is not a mapping: " +
                                        PlainValue::textForm(grpcOpts).toStdString());
        node.grpcOpts = GrpcOpts::fromJson(grpcOpts.value<PlainMap>());
    }
    // A value that is not a list gives nothing, which becomes an empty list here.
    node.alpn = RecordFields::texts(json, u"alpn"_s).value_or(QStringList());
}
