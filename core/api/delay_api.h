#pragma once
#include "api/http_types.h"

namespace core {

class ServiceControl;

/// The delay service's API: GET /delay, PUT /reload-config, PUT /check-config, GET /; behind
/// the secret of the document it serves ("Authorization: Bearer"), when that has one.
class DelayApi {
public:
    static HttpHandler make(ServiceControl &service);
};

} // namespace core
