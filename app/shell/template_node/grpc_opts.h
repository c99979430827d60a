#pragma once

#include "utils/plain_map.h"

#include <QString>

/// The "grpc-opts" of a template node.
struct GrpcOpts {
    QString grpcServiceName;

    /// Reads "grpc-service-name" (text, default empty).
    static GrpcOpts fromJson(const PlainMap &json);
    /// The form without options: an empty service name.
    static GrpcOpts empty() { return {}; }
    /// {"grpc-service-name": …}
    PlainMap toJson() const;

    friend bool operator==(const GrpcOpts &, const GrpcOpts &) = default;
};
