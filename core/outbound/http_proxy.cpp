/*
 * Runs the HTTP CONNECT handshake over an already open stream to the proxy server: it sends the
 * request, with Basic credentials when a username is set, reads the answer's head, accepts any 2xx
 * status and hands back the stream.
 */
#include "outbound/http_proxy.h"

#include "common/base64.h"
#include "transport/http_head.h"
#include "transport/prefixed_stream.h"

namespace core {

awaitable<StreamPtr> HttpProxy::protocol_handshake(StreamPtr stream, const Metadata &md) {
    std::string target = md.target_with_port();
    std::string request = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n";
    // The password may be empty, in which case "user:" is encoded.
    if (!options().username.empty())
        request += "Proxy-Authorization: Basic " +
                   base64_encode(options().username + ":" + options().password) + "\r\n";
    request += "\r\n";
    error_code ec;
    co_await stream->write(asio::buffer(request), ec);
    if (ec)
        throw DialError(name() + ": " + ec.message());
    std::string buffer, head_text;
    auto status = co_await read_http_head(*stream, buffer, head_text, 16 * 1024);
    if (status != HeadReadStatus::Ok)
        throw DialError(name() + ": no valid answer to CONNECT");
    auto head = HttpHead::parse(head_text);
    if (!head)
        throw DialError(name() + ": malformed answer to CONNECT");
    // "HTTP/1.1 200 Connection established"
    auto sp = head->start_line.find(' ');
    // A start line with no space gives an empty code, which is refused below.
    std::string code = sp == std::string::npos ? "" : head->start_line.substr(sp + 1, 3);
    if (code == "407")
        throw DialError(name() + ": proxy authentication required");
    if (code.empty() || code[0] != '2')
        throw DialError(name() + ": CONNECT refused: " + head->start_line);
    // Bytes read past the head already belong to the tunnel; with_prefix replays them first so
    // none are lost.
    co_return with_prefix(std::move(stream), std::move(buffer));
}

} // namespace core
