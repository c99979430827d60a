#pragma once
#include "api/http_types.h"

namespace core {

class ServiceControl;

/// The controller's /dns/query: one name looked up through the configuration's DNS resolver,
/// answered in the JSON shape dashboards read (Status, flags, Question, Answer).
class DnsApi {
public:
    static awaitable<HttpResult> query(ServiceControl &core, const HttpRequest &req);
};

} // namespace core
