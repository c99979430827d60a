#pragma once
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/asio.h"

namespace core {

/// A request as the API handlers see it: no Beast types, so handlers compile fast.
struct HttpRequest {
    std::string method;
    std::string path;                                       ///< percent-decoded, without the query
    std::vector<std::pair<std::string, std::string>> query; ///< decoded
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool websocket = false;
    tcp::endpoint listen; ///< what the server was bound to (0.0.0.0 for any address)
    tcp::endpoint local;  ///< the address the client reached
    tcp::endpoint peer;

    std::string header(std::string_view name) const;
    /// The query value, or `fallback` when absent.
    std::string param(std::string_view name, std::string fallback = {}) const;
    bool has_param(std::string_view name) const;
};

/// Sends messages of a stream (one WebSocket text frame, or one line of a streamed answer).
class StreamSink {
public:
    virtual ~StreamSink() = default;
    /// False once the client has gone.
    virtual awaitable<bool> send(std::string message) = 0;
    virtual bool closed() const = 0;
};

using StreamProducer = std::function<awaitable<void>(StreamSink &)>;

/// A handler's answer: a plain response or, when `stream` is set, a stream of messages.
struct HttpResult {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    StreamProducer stream;
};

using HttpHandler = std::function<awaitable<HttpResult>(const HttpRequest &)>;

/// Decodes %XX escapes (and '+' when `plus_is_space`); invalid escapes stay as they are.
std::string percent_decode(std::string_view text, bool plus_is_space = false);

inline HttpResult json_result(int status, std::string body) {
    HttpResult r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

} // namespace core
