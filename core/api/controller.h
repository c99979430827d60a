#pragma once
#include "api/http_types.h"

namespace core {

class ServiceControl;

/// The Clash external-controller API of a running core: configs, proxies, rules,
/// connections, and the /traffic, /connections and /logs streams, behind the secret and CORS.
class Controller {
public:
    static HttpHandler make(ServiceControl &core);
};

/// Constant-time check of "Bearer <secret>" (or the WebSocket ?token=) against the secret.
bool authorized(const HttpRequest &request, const std::string &secret);

/// CORS answer headers, including the private-network grant Chrome asks for.
void add_cors(HttpResult &result, const HttpRequest &request);

} // namespace core
