#pragma once
#include <string>
#include <vector>

#include "api/http_types.h"

namespace core {

class ServiceControl;

/// The controller's /providers resources: proxy providers (list, one, refresh, health check)
/// and rule providers (list, refresh).
class ProvidersApi {
public:
    /// `seg` is the decoded path split at '/', starting with "providers".
    static awaitable<HttpResult> handle(ServiceControl &core, const std::string &method,
                                        const std::vector<std::string> &seg);
};

} // namespace core
