/*
 * Implements the Clash-style external-controller API over ServiceControl. Controller::make returns
 * a handler that runs WebAccess's Host and Origin refusal first, answers OPTIONS, serves dashboard
 * files without the secret, and checks the secret before anything else reaches route. route splits
 * the decoded path into segments and dispatches on the first segment, the segment count and the
 * method. Configuration changes run through core.off_io. /traffic, /logs and WebSocket
 * /connections return an HttpResult whose stream callback the server drives with a StreamSink.
 * Every reply past the refusal check, including 500s from exceptions, gets CORS headers from the
 * same WebAccess.
 */
#include "api/controller.h"

#include <deque>

#include <openssl/crypto.h>

#include "api/api_replies.h"
#include "api/dns_api.h"
#include "api/providers_api.h"
#include "api/proxy_json.h"
#include "api/service_control.h"
#include "api/ui_files.h"
#include "api/web_access.h"
#include "common/json.h"
#include "common/parse_int.h"
#include "health/delay_probe.h"
#include "rules/rule_set_rule.h"
#include "runtime/runtime.h"
#include "tunnel/connection_tracker.h"

namespace core {

namespace {

// Keeps the parsed body only when it is a JSON object, so callers can use find without checking
// its shape; malformed JSON, arrays and scalars all give nullopt.
std::optional<json::Value> json_body(const HttpRequest &req) {
    auto v = json::parse(req.body);
    if (!v || !v->is_object())
        return std::nullopt;
    return v;
}

/// Splits "/proxies/NAME/delay" into {"proxies", "NAME", "delay"}; names are decoded already.
std::vector<std::string> segments(const std::string &path) {
    std::vector<std::string> out;
    // Starting at 1 skips the leading slash, and empty pieces are dropped: "/proxies//a/" gives
    // {"proxies", "a"} and "/" gives an empty list. The <= in the loop lets a last segment with no
    // trailing slash be read, with slash set to the end.
    std::size_t pos = 1;
    while (pos <= path.size()) {
        auto slash = path.find('/', pos);
        if (slash == std::string::npos)
            slash = path.size();
        if (slash > pos)
            out.push_back(path.substr(pos, slash - pos));
        pos = slash + 1;
    }
    return out;
}

// Built from the live config plus the current port settings. redir-port and tproxy-port are always
// reported as 0, and authentication lists each user with a fixed mask in place of the password.
json::Value configs_json(ServiceControl &core) {
    auto rt = core.runtime();
    const Config &c = rt->config();
    auto ports = core.ports();
    json::Array auth;
    for (const auto &a : c.authentication)
        auth.emplace_back(a.user + ":****"); // never echo passwords
    return json::Object{{"port", ports.port},
                        {"socks-port", ports.socks_port},
                        {"redir-port", 0},
                        {"tproxy-port", 0},
                        {"mixed-port", ports.mixed_port},
                        {"authentication", std::move(auth)},
                        {"allow-lan", ports.allow_lan},
                        {"bind-address", ports.bind_address},
                        {"mode", std::string(mode_name(rt->mode()))},
                        {"log-level", std::string(log_level_name(core.log().level()))},
                        {"ipv6", c.ipv6}};
}

// A non-empty string payload is reloaded as document text. Otherwise an optional path must be
// absolute and resolve inside the working directory; with no path, an empty path is passed to
// reload_file. ?force=true is passed through, and a non-empty error from either reload becomes a
// 400.
HttpResult put_configs(ServiceControl &core, const HttpRequest &req) {
    auto body = json_body(req);
    if (!body)
        return message(400, "Body invalid");
    bool force = req.param("force") == "true";
    std::string error;
    const json::Value *payload = body->find("payload");
    const json::Value *path = body->find("path");
    if (payload && payload->is_string() && !payload->as_string().empty()) {
        error = core.reload_text(payload->as_string(), force);
    } else {
        std::string p = path && path->is_string() ? path->as_string() : std::string();
        if (!p.empty() && !std::filesystem::path(p).is_absolute())
            return message(400, "path is not a absolute path");
        std::optional<std::filesystem::path> file;
        // The assignment inside the condition keeps the resolved path in file; nullopt from
        // reload_path means the path lies outside the working directory.
        if (!p.empty() && !(file = reload_path(core.work_dir(), p, core.log())))
            return message(400, "path is outside the working directory");
        error = core.reload_file(file.value_or(std::filesystem::path()), force);
    }
    return error.empty() ? no_content() : message(400, error);
}

// Fields are handled in order. mode and log-level take effect as soon as each one validates,
// before the later fields are checked. Ports, allow-lan and bind-address are gathered into a copy
// and applied together through set_ports, and only when one of them differs. ipv6 goes through
// set_ipv6 only when it differs from the current config.
HttpResult patch_configs(ServiceControl &core, const HttpRequest &req) {
    auto body = json_body(req);
    if (!body)
        return message(400, "Body invalid");
    auto rt = core.runtime();
    if (const auto *m = body->find("mode")) {
        auto mode = m->is_string() ? parse_mode(m->as_string()) : std::nullopt;
        if (!mode)
            return message(400, "Body invalid");
        rt->set_mode(*mode);
        core.log().info("mode changed to " + std::string(mode_name(*mode)));
    }
    if (const auto *l = body->find("log-level")) {
        auto level = l->is_string() ? parse_log_level(l->as_string()) : std::nullopt;
        if (!level)
            return message(400, "Body invalid");
        core.log().set_level(*level);
    }
    auto ports = core.ports();
    bool changed = false;
    // A field that is present but not a number in 0..65535 returns false, e.g. 70000 or "7890";
    // 7890.5 is truncated to 7890. An absent field leaves slot untouched. changed records whether
    // any port differs from its current value.
    auto port_field = [&](const char *key, int &slot) {
        if (const auto *v = body->find(key)) {
            if (!v->is_number() || v->as_number() < 0 || v->as_number() > 65535)
                return false;
            changed |= slot != static_cast<int>(v->as_number());
            slot = static_cast<int>(v->as_number());
        }
        return true;
    };
    if (!port_field("port", ports.port) || !port_field("socks-port", ports.socks_port) ||
        !port_field("mixed-port", ports.mixed_port))
        return message(400, "Body invalid");
    // A wrongly typed allow-lan or bind-address is ignored, not refused, unlike the ports and
    // ipv6.
    if (const auto *v = body->find("allow-lan"); v && v->is_bool()) {
        changed |= ports.allow_lan != v->as_bool();
        ports.allow_lan = v->as_bool();
    }
    if (const auto *v = body->find("bind-address"); v && v->is_string()) {
        changed |= ports.bind_address != v->as_string();
        ports.bind_address = v->as_string();
    }
    // ipv6 is type-checked before set_ports, so a non-bool value is refused before any port change
    // is applied.
    const json::Value *ipv6 = body->find("ipv6");
    if (ipv6 && !ipv6->is_bool())
        return message(400, "Body invalid");
    if (changed) {
        auto error = core.set_ports(ports);
        if (!error.empty())
            return message(400, error);
    }
    if (ipv6 && ipv6->as_bool() != rt->config().ipv6) {
        auto error = core.set_ipv6(ipv6->as_bool());
        if (!error.empty())
            return message(400, error);
    }
    return no_content();
}

HttpResult proxies_json(ServiceControl &core) {
    auto rt = core.runtime();
    json::Object all;
    for (const auto &p : rt->all())
        all.emplace_back(p->name(), proxy_to_json(*p));
    return json_result(200, json::Value(json::Object{{"proxies", std::move(all)}}).dump());
}

// Both url and a positive timeout in milliseconds are required; a timeout that cannot be parsed
// becomes 0 and is refused. The probe dials through the runtime's dial context. Its outcome maps
// to 200 with the delay, 504 on timeout, or 503 for any other failure.
awaitable<HttpResult> proxy_delay(ServiceControl &core, ProxyPtr proxy, const HttpRequest &req) {
    std::string url = req.param("url");
    std::string timeout_text = req.param("timeout");
    int timeout = parse_int(timeout_text).value_or(0);
    if (url.empty() || timeout <= 0)
        co_return message(400, "Body invalid");
    auto rt = core.runtime();
    auto ctx = rt->dial_context();
    auto result = co_await probe_delay(*proxy, url, std::chrono::milliseconds(timeout), ctx);
    if (result.delay_ms)
        co_return json_result(200, json::Value(json::Object{{"delay", *result.delay_ms}}).dump());
    if (result.timed_out)
        co_return message(504, "Timeout");
    co_return message(503, "An error occurred in the delay test");
}

// size is the provider's entry count for a rule-set rule that has a provider, and -1 for every
// other rule.
HttpResult rules_json(ServiceControl &core) {
    json::Array list;
    for (const auto &r : core.runtime()->rules().rules()) {
        std::int64_t size = -1;
        if (const auto *set = dynamic_cast<const RuleSetRule *>(r.get()); set && set->provider())
            size = static_cast<std::int64_t>(set->provider()->size());
        list.push_back(json::Object{{"type", std::string(r->type_name())},
                                    {"payload", r->payload()},
                                    {"proxy", r->target()},
                                    {"size", size}});
    }
    return json_result(200, json::Value(json::Object{{"rules", std::move(list)}}).dump());
}

/// Sleeps on `timer` for `period`, returning early when the sink closed meanwhile.
awaitable<void> tick(asio::steady_timer &timer, std::chrono::milliseconds period) {
    // The wait's error is captured in ec and ignored, so a cancel, such as the one logs_stream's
    // callback posts, simply ends the wait early.
    timer.expires_after(period);
    error_code ec;
    co_await timer.async_wait(ec_awaitable(ec));
}

// Totals are sampled at start and a zero sample is sent first. Each later tick sends the growth
// since the previous sample: uploaded totals of 1000 then 1500 give "up":500. core is captured by
// reference, so the ServiceControl must outlive the stream.
HttpResult traffic_stream(ServiceControl &core) {
    HttpResult r;
    r.stream = [&core](StreamSink &sink) -> awaitable<void> {
        asio::steady_timer timer(co_await asio::this_coro::executor);
        auto &tracker = core.tracker();
        std::uint64_t up = tracker.upload_total(), down = tracker.download_total();
        if (!co_await sink.send(R"({"up":0,"down":0})"))
            co_return;
        while (!sink.closed()) {
            co_await tick(timer, std::chrono::seconds(1));
            std::uint64_t u = tracker.upload_total(), d = tracker.download_total();
            std::string msg = json::Value(json::Object{{"up", u - up}, {"down", d - down}}).dump();
            up = u;
            down = d;
            if (!co_await sink.send(msg))
                break;
        }
    };
    return r;
}

// interval defaults to 1000 ms and is clamped to at least 100, so ?interval=10 polls every 100 ms;
// a value that cannot be parsed keeps 1000.
HttpResult connections_stream(ServiceControl &core, const HttpRequest &req) {
    int interval = 1000;
    if (auto asked = parse_int(req.param("interval", "1000")))
        interval = std::max(100, *asked);
    HttpResult r;
    r.stream = [&core, interval](StreamSink &sink) -> awaitable<void> {
        asio::steady_timer timer(co_await asio::this_coro::executor);
        while (co_await sink.send(core.tracker().snapshot().dump()))
            co_await tick(timer, std::chrono::milliseconds(interval));
    };
    return r;
}

// An unknown level name is refused with 400 before any stream starts. The level is the minimum
// passed to the logger subscription.
HttpResult logs_stream(ServiceControl &core, const HttpRequest &req) {
    auto level = parse_log_level(req.param("level", "info"));
    if (!level)
        return message(400, "Body invalid");
    HttpResult r;
    LogLevel min = *level;
    r.stream = [&core, min](StreamSink &sink) -> awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        // Queue is shared with the logger callback, which may run on another thread, hence the
        // mutex. The callback holds its own shared_ptr copies, so the queue and timer stay alive
        // while it is subscribed.
        struct Queue {
            std::mutex mutex;
            std::deque<std::string> items;
        };
        auto queue = std::make_shared<Queue>();
        auto timer = std::make_shared<asio::steady_timer>(ex);
        int id = core.log().subscribe(min, [queue, timer, ex](LogLevel l, const std::string &m) {
            std::string msg =
                json::Value(json::Object{{"type", std::string(log_level_name(l))}, {"payload", m}})
                    .dump();
            {
                std::lock_guard lock(queue->mutex);
                if (queue->items.size() >= 1000)
                    queue->items.pop_front(); // a slow reader loses the oldest lines
                queue->items.push_back(std::move(msg));
            }
            // Cancelling the timer on the stream's executor cuts the loop's one-second tick short,
            // so new lines go out without waiting.
            asio::post(ex, [timer] { timer->cancel(); });
        });
        // Unsubscribing in a destructor removes the callback on every way out of the coroutine,
        // including co_return after a failed send and exceptions.
        struct Unsubscribe {
            Logger &log;
            int id;
            ~Unsubscribe() { log.unsubscribe(id); }
        } unsubscribe{core.log(), id};
        while (!sink.closed()) {
            std::deque<std::string> batch;
            {
                std::lock_guard lock(queue->mutex);
                // The swap takes the whole backlog under one short lock, so the logger is not held
                // up while lines are sent.
                batch.swap(queue->items);
            }
            for (auto &m : batch)
                if (!co_await sink.send(std::move(m)))
                    co_return;
            // The loop sleeps only when nothing arrived. The tick also bounds how long it takes to
            // notice sink.closed().
            if (batch.empty())
                co_await tick(*timer, std::chrono::seconds(1));
        }
    };
    return r;
}

// Combinations that match nothing fall through to the final 404, so a known path with an
// unsupported method also gets 404. Only the root answers 405.
awaitable<HttpResult> route(ServiceControl &core, const HttpRequest &req) {
    auto seg = segments(req.path);
    const std::string &m = req.method;
    if (seg.empty() && m == "GET")
        co_return json_result(200, R"({"hello":"clash"})");
    if (seg.empty())
        co_return message(405, "Method not allowed");
    const std::string &top = seg[0];
    if (top == "version" && seg.size() == 1)
        co_return json_result(200, R"({"version":"orvanta-core 0.1.0","meta":false})");
    if (top == "configs" && seg.size() == 1) {
        if (m == "GET")
            co_return json_result(200, configs_json(core).dump());
        if (m == "PUT")
            co_return co_await core.off_io([&] { return put_configs(core, req); });
        if (m == "PATCH")
            co_return co_await core.off_io([&] { return patch_configs(core, req); });
    }
    if (top == "configs" && seg.size() == 2 && seg[1] == "geo" && m == "POST") {
        // The dashboards' "update geo databases": download, then rebuild with the new files.
        std::string error = co_await core.update_geodata();
        co_return error.empty() ? no_content() : message(500, error);
    }
    if (top == "proxies") {
        auto rt = core.runtime();
        if (seg.size() == 1 && m == "GET")
            co_return proxies_json(core);
        if (seg.size() >= 2) {
            auto proxy = rt->find(seg[1]);
            if (!proxy)
                co_return message(404, "Resource not found");
            if (seg.size() == 2 && m == "GET")
                co_return json_result(200, proxy_to_json(*proxy).dump());
            if (seg.size() == 2 && m == "PUT") {
                auto body = json_body(req);
                const json::Value *name = body ? body->find("name") : nullptr;
                if (!name || !name->is_string())
                    co_return message(400, "Body invalid");
                // Only a SelectorGroup accepts PUT. select returning false means the name is not
                // among the group's members.
                auto selector = std::dynamic_pointer_cast<SelectorGroup>(proxy);
                if (!selector)
                    co_return message(400, "Must be a Selector");
                if (!selector->select(name->as_string()))
                    co_return message(400, "Selector update error: Proxy does not exist");
                core.log().info("group " + proxy->name() + " now uses " + name->as_string());
                co_return no_content();
            }
            if (seg.size() == 3 && seg[2] == "delay" && m == "GET")
                co_return co_await proxy_delay(core, proxy, req);
        }
    }
    if (top == "rules" && seg.size() == 1 && m == "GET")
        co_return rules_json(core);
    if (top == "connections") {
        // The same path gives a one-shot snapshot over plain HTTP and a periodic stream over
        // WebSocket.
        if (seg.size() == 1 && m == "GET")
            co_return req.websocket ? connections_stream(core, req)
                                    : json_result(200, core.tracker().snapshot().dump());
        if (seg.size() == 1 && m == "DELETE") {
            core.tracker().close_all();
            co_return no_content();
        }
        if (seg.size() == 2 && m == "DELETE") {
            core.tracker().close(seg[1]);
            co_return no_content();
        }
    }
    if (top == "traffic" && seg.size() == 1 && m == "GET")
        co_return traffic_stream(core);
    if (top == "logs" && seg.size() == 1 && m == "GET")
        co_return logs_stream(core, req);
    if (top == "providers")
        co_return co_await ProvidersApi::handle(core, m, seg);
    if (top == "dns" && seg.size() == 2 && seg[1] == "query" && m == "GET")
        co_return co_await DnsApi::query(core, req);
    co_return message(404, "Resource not found");
}

} // namespace

// An empty secret disables the check. The token comes from an "Authorization: Bearer " header, or,
// only on a WebSocket upgrade without one, from ?token=.
bool authorized(const HttpRequest &request, const std::string &secret) {
    if (secret.empty())
        return true;
    std::string given;
    std::string auth = request.header("Authorization");
    if (auth.rfind("Bearer ", 0) == 0)
        given = auth.substr(7);
    else if (request.websocket)
        given = request.param("token");
    // Constant time in the secret's length: no early exit on the first differing byte.
    bool same_size = given.size() == secret.size();
    // When the sizes differ, probe is the secret itself, so CRYPTO_memcmp still reads exactly
    // secret.size() valid bytes and same_size makes the result false. For secret "abc" and given
    // "ab", the compare yields 0 but same_size is false.
    const std::string &probe = same_size ? given : secret;
    bool equal = CRYPTO_memcmp(probe.data(), secret.data(), secret.size()) == 0;
    return same_size && equal;
}

// The config is read afresh on each request, so a new secret or CORS setting after a reload
// applies to the next request.
HttpHandler Controller::make(ServiceControl &core) {
    return [&core](const HttpRequest &req) -> awaitable<HttpResult> {
        auto rt = core.runtime();
        const Config &config = rt->config();
        WebAccess access{config.secret, config.cors_allow_origins,
                         config.cors_allow_private_network};
        if (auto refused = access.refusal(req, "controller", core.log()))
            co_return message(403, *refused);
        HttpResult result;
        // Preflights are answered before the secret check, since they carry no credentials, and
        // still get CORS headers below.
        if (req.method == "OPTIONS") {
            result = no_content();
        } else if (UiFiles::wants(req)) {
            // The dashboard's own files load before the user can enter the secret.
            result = UiFiles::serve(core.work_dir(), config.external_ui, req);
        } else if (!authorized(req, config.secret)) {
            result = message(401, "Unauthorized");
        } else {
            // Any std::exception thrown by a route becomes a 500 whose message is the exception
            // text.
            try {
                result = co_await route(core, req);
            } catch (const std::exception &e) {
                result = message(500, e.what());
            }
        }
        access.add_cors(result, req);
        co_return result;
    };
}

} // namespace core
