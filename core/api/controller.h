#pragma once
#include "api/http_types.h"

namespace core {

class ServiceControl;

/// The Clash external-controller API of a running core: configs, proxies, rules,
/// connections, and the /traffic, /connections and /logs streams, behind the secret and the Host
/// and Origin checks (WebAccess).
class Controller {
public:
    static HttpHandler make(ServiceControl &core);
};

/// Constant-time check of "Bearer <secret>" (or the WebSocket ?token=) against the secret.
bool authorized(const HttpRequest &request, const std::string &secret);

} // namespace core
