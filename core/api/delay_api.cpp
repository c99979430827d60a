/*
 * Serves the separate delay service. DelayApi::make's handler applies WebAccess's Host and Origin
 * refusal without a secret, requires the document's secret through authorized for every method
 * except OPTIONS, and then hands off to route_delay_request. That router answers preflights, a
 * hello at /, probes at /delay, and PUT /reload-config or /check-config. For the PUTs, the path
 * comes from the JSON body or the query, must resolve inside the working directory, and is
 * processed off the I/O thread. Errors use an {"error": text} shape instead of the controller's
 * message shape.
 */
#include "api/delay_api.h"

#include "api/controller.h"
#include "api/service_control.h"
#include "api/web_access.h"
#include "common/json.h"
#include "common/parse_int.h"
#include "health/delay_probe.h"
#include "runtime/runtime.h"

namespace core {

namespace {

HttpResult error_result(int status, const std::string &text) {
    return json_result(status, json::Value(json::Object{{"error", text}}).dump());
}

/// "3s", "500ms", "3000" (milliseconds) → milliseconds; nullopt when malformed.
std::optional<int> parse_timeout(const std::string &text) {
    // An empty value means 5000 ms. Leading digits are passed to parse_int, and the rest must be
    // "", "ms" or "s": "3s" gives 3000 and "250" gives 250, while "1.5s" or "3m" give nullopt.
    if (text.empty())
        return 5000;
    std::string_view rest(text);
    // find_first_not_of returns npos when the text is all digits; min caps that at the length.
    auto digits = std::min(rest.find_first_not_of("0123456789"), rest.size());
    auto value = parse_int(rest.substr(0, digits), 1);
    if (!value)
        return std::nullopt;
    std::string_view unit = rest.substr(digits);
    if (unit.empty() || unit == "ms")
        return *value;
    if (unit == "s")
        return *value * 1000;
    return std::nullopt;
}

std::string config_path(const HttpRequest &req) {
    // A non-empty string "path" in a JSON object body wins; otherwise the ?path= value is used,
    // which may be empty.
    if (auto body = json::parse(req.body); body && body->is_object())
        if (const auto *p = body->find("path"); p && p->is_string() && !p->as_string().empty())
            return p->as_string();
    return req.param("path");
}

awaitable<HttpResult> delay(ServiceControl &service, const HttpRequest &req) {
    // Unlike the controller's delay route, every probe outcome here is a 200. The result is told
    // by "status" inside a "data" object keyed by the proxy name.
    std::string name = req.param("name");
    std::string url = req.param("url", "https://www.gstatic.com/generate_204");
    auto timeout = parse_timeout(req.param("timeout"));
    if (name.empty() || !timeout)
        co_return error_result(400, "name and a timeout such as 3s are required");
    auto rt = service.runtime();
    auto proxy = rt->find(name);
    if (!proxy)
        co_return error_result(404, "proxy not found: " + name);
    auto ctx = rt->dial_context();
    auto result = co_await probe_delay(*proxy, url, std::chrono::milliseconds(*timeout), ctx);
    // "unsupported": the node cannot be dialled at all, which a client may show apart from a
    // failed test; "error" says why.
    std::string status = result.delay_ms     ? "ok"
                         : !proxy->dialable() ? "unsupported"
                         : result.timed_out   ? "timeout"
                                              : "error";
    json::Object entry{
        {"proxy", name}, {"status", status}, {"delay", result.delay_ms.value_or(-1)}};
    // delay is -1 whenever the probe produced none, and "error" then carries the probe's reason.
    if (!result.delay_ms)
        entry.emplace_back("error", result.error);
    co_return json_result(
        200, json::Value(json::Object{{"data", json::Object{{name, std::move(entry)}}}}).dump());
}

// Paths are compared exactly; the server has already split off the query. The bare 204 for OPTIONS
// gets its CORS headers from make's add_cors.
awaitable<HttpResult> route_delay_request(ServiceControl &service, const HttpRequest &req) {
    if (req.method == "OPTIONS") {
        HttpResult preflight;
        preflight.status = 204;
        co_return preflight;
    }
    if (req.path == "/" && req.method == "GET")
        co_return json_result(200, R"({"hello":"clash-delay"})");
    if (req.path == "/delay" && req.method == "GET")
        co_return co_await delay(service, req);
    // Reload and check share the path validation; reload always passes force as false.
    bool reload = req.path == "/reload-config";
    if ((reload || req.path == "/check-config") && req.method == "PUT") {
        std::string path = config_path(req);
        if (path.empty())
            co_return error_result(400, "path is required");
        auto file = reload_path(service.work_dir(), path, service.log());
        if (!file)
            co_return error_result(400, "path is outside the working directory");
        std::string error = co_await service.off_io(
            [&] { return reload ? service.reload_file(*file, false) : service.check_file(*file); });
        if (!error.empty())
            co_return error_result(400, error);
        co_return json_result(200, R"({"message":"ok"})");
    }
    co_return error_result(404, "not found");
}

} // namespace

HttpHandler DelayApi::make(ServiceControl &service) {
    return [&service](const HttpRequest &req) -> awaitable<HttpResult> {
        // It serves this machine only (the service binds no other address), and behind the
        // secret of the document it serves, as the controller does: any local program or user
        // could otherwise load documents into it and probe through its nodes.
        auto rt = service.runtime();
        const Config &config = rt->config();
        // The empty first field gives WebAccess no secret; the secret is checked separately just
        // below, after the OPTIONS exemption.
        WebAccess access{{}, config.cors_allow_origins, config.cors_allow_private_network};
        if (auto refused = access.refusal(req, "delay service", service.log()))
            co_return error_result(403, *refused);
        HttpResult result;
        if (req.method != "OPTIONS" && !authorized(req, config.secret))
            result = error_result(401, "Unauthorized");
        else
            result = co_await route_delay_request(service, req);
        access.add_cors(result, req);
        co_return result;
    };
}

} // namespace core
