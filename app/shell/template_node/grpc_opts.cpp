/*
 * Converts the grpc-opts mapping of a template node in both directions; a missing service name
 * reads as empty text.
 */
#include "shell/template_node/grpc_opts.h"

#include "shell/template_node/record_fields.h"

GrpcOpts GrpcOpts::fromJson(const PlainMap &json) {
    return GrpcOpts{RecordFields::text(json, QStringLiteral("grpc-service-name"), QString())};
}

PlainMap GrpcOpts::toJson() const {
    return PlainMap{{QStringLiteral("grpc-service-name"), grpcServiceName}};
}
