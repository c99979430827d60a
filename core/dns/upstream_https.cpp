/*
 * Implements DNS over HTTPS. HttpsDnsUpstream::exchange opens a TLS connection offering h2 and
 * http/1.1 and serializes the query with id 0. It POSTs the query as application/dns-message,
 * using a hand-driven nghttp2 session when the server picks h2 and a hand-written HTTP/1.1 request
 * otherwise. Both paths fill a DohResponse with the status, content type and body, each limiting
 * the body to the size of one DNS message. After the handshake the request and response are
 * bounded by a Deadline that closes the stream. A status other than 200, an unparsable body or an
 * answer to another question fails; otherwise the caller's id goes back into the answer.
 */
#include "dns/upstream_kinds.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include <nghttp2/nghttp2.h>

#include "common/ascii.h"
#include "common/parse_int.h"
#include "dns/upstream_common.h"
#include "transport/deadline.h"
#include "transport/http_head.h"
#include "transport/tls_stream.h"

namespace core {

namespace {

// Sent as both content-type and accept on both HTTP paths.
constexpr const char *kDohMediaType = "application/dns-message";
/// A DNS message is at most 65535 bytes; a longer body is no answer.
constexpr std::size_t kDohMaxBody = 65535;
// Caps the HTTP/1.1 response head, and also serves as slack when the buffered body is measured.
constexpr std::size_t kDohMaxHead = 16 * 1024;

/// What the server sent back for the one request.
struct DohResponse {
    // Stays 0 until a final status of 200 or above arrives, so an answer that has none fails the
    // status check.
    int status = 0;
    std::string content_type;
    std::vector<std::uint8_t> body;
};

std::runtime_error doh_error(const std::string &server, const std::string &what) {
    return std::runtime_error("DNS server " + server + ": " + what);
}

// ----- HTTP/2: one POST on a connection of its own, driven by hand over the TLS stream.

struct DohH2Exchange {
    // request_body and request_sent feed read_body, which nghttp2 calls to take the next piece of
    // the POST body.
    std::vector<std::uint8_t> request_body;
    std::size_t request_sent = 0;
    // Stays -1 until nghttp2_submit_request returns the id; the callbacks compare against it and
    // ignore every other stream.
    std::int32_t stream_id = -1;
    bool closed = false;
    std::uint32_t close_error = 0;
    // Set by on_data so that the loop can report an oversized answer instead of nghttp2's generic
    // callback error.
    bool too_large = false;
    DohResponse response;

    // `user` is the DohH2Exchange pointer given to nghttp2_session_client_new.
    static DohH2Exchange &of(void *user) { return *static_cast<DohH2Exchange *>(user); }

    static int on_header(nghttp2_session *, const nghttp2_frame *frame, const std::uint8_t *name,
                         std::size_t name_size, const std::uint8_t *value, std::size_t value_size,
                         std::uint8_t, void *user) {
        auto &x = of(user);
        if (frame->hd.type != NGHTTP2_HEADERS || frame->hd.stream_id != x.stream_id)
            return 0;
        std::string_view key(reinterpret_cast<const char *>(name), name_size);
        std::string_view text(reinterpret_cast<const char *>(value), value_size);
        // Values from 100 to 999 parse, but only 200 and above are stored, so a "100" header is
        // skipped and a later "200" is kept.
        if (key == ":status") {
            // Informational answers (1xx) come before the real one.
            if (auto status = parse_int<int>(text, 100, 999); status && *status >= 200)
                x.response.status = *status;
        } else if (key == "content-type") {
            x.response.content_type = std::string(text);
        }
        return 0;
    }

    static int on_data(nghttp2_session *, std::uint8_t, std::int32_t stream_id,
                       const std::uint8_t *data, std::size_t size, void *user) {
        auto &x = of(user);
        if (stream_id != x.stream_id)
            return 0;
        // Returning the failure code makes nghttp2_session_mem_recv fail; the loop checks
        // too_large before that result.
        if (x.response.body.size() + size > kDohMaxBody) {
            x.too_large = true;
            return NGHTTP2_ERR_CALLBACK_FAILURE;
        }
        x.response.body.insert(x.response.body.end(), data, data + size);
        return 0;
    }

    static int on_close(nghttp2_session *, std::int32_t stream_id, std::uint32_t error_code,
                        void *user) {
        auto &x = of(user);
        // close_error is nghttp2's error code for the stream, and NGHTTP2_NO_ERROR means it ended
        // normally.
        if (stream_id == x.stream_id) {
            x.closed = true;
            x.close_error = error_code;
        }
        return 0;
    }

    static ssize_t read_body(nghttp2_session *, std::int32_t, std::uint8_t *buffer,
                             std::size_t size, std::uint32_t *flags, nghttp2_data_source *,
                             void *user) {
        auto &x = of(user);
        // Copies at most `size` bytes and sets EOF with the last piece; an empty body returns 0
        // with EOF on the first call.
        std::size_t n = std::min(size, x.request_body.size() - x.request_sent);
        std::memcpy(buffer, x.request_body.data() + x.request_sent, n);
        x.request_sent += n;
        if (x.request_sent == x.request_body.size())
            *flags |= NGHTTP2_DATA_FLAG_EOF;
        return static_cast<ssize_t>(n);
    }
};

// The entries point into the given views with no copy made here; const_cast is needed because
// nghttp2_nv holds non-const pointers.
nghttp2_nv doh_h2_header(std::string_view name, std::string_view value) {
    return {reinterpret_cast<std::uint8_t *>(const_cast<char *>(name.data())),
            reinterpret_cast<std::uint8_t *>(const_cast<char *>(value.data())), name.size(),
            value.size(), NGHTTP2_NV_FLAG_NONE};
}

/// Frees the session whichever way the exchange ends.
struct DohH2Session {
    nghttp2_session *session = nullptr;
    ~DohH2Session() { nghttp2_session_del(session); }
};

awaitable<DohResponse> doh_post_h2(Stream &stream, const std::string &authority,
                                   const std::string &path, std::vector<std::uint8_t> body,
                                   const std::string &server) {
    DohH2Exchange exchange;
    exchange.request_body = std::move(body);
    // `holder` is declared after `exchange`, so the session is deleted before the exchange its
    // callbacks point to.
    DohH2Session holder;
    {
        nghttp2_session_callbacks *callbacks = nullptr;
        if (nghttp2_session_callbacks_new(&callbacks) != 0)
            throw std::bad_alloc();
        nghttp2_session_callbacks_set_on_header_callback(callbacks, &DohH2Exchange::on_header);
        nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks,
                                                                  &DohH2Exchange::on_data);
        nghttp2_session_callbacks_set_on_stream_close_callback(callbacks,
                                                               &DohH2Exchange::on_close);
        int made = nghttp2_session_client_new(&holder.session, callbacks, &exchange);
        // The callbacks object is freed as soon as the session has been made, whether or not that
        // succeeded.
        nghttp2_session_callbacks_del(callbacks);
        if (made != 0)
            throw std::bad_alloc();
    }
    // Queues the client's SETTINGS frame with no entries, so nghttp2's defaults apply.
    nghttp2_submit_settings(holder.session, NGHTTP2_FLAG_NONE, nullptr, 0);
    // `length` must outlive `headers`, whose entry points into it.
    std::string length = std::to_string(exchange.request_body.size());
    nghttp2_nv headers[] = {
        doh_h2_header(":method", "POST"),        doh_h2_header(":scheme", "https"),
        doh_h2_header(":authority", authority),  doh_h2_header(":path", path),
        doh_h2_header("content-type", kDohMediaType), doh_h2_header("accept", kDohMediaType),
        doh_h2_header("content-length", length),
    };
    nghttp2_data_provider provider{};
    provider.read_callback = &DohH2Exchange::read_body;
    // A negative result is an nghttp2 error code, not a stream id.
    exchange.stream_id = nghttp2_submit_request(holder.session, nullptr, headers,
                                                std::size(headers), &provider, nullptr);
    if (exchange.stream_id < 0)
        throw doh_error(server, "cannot make an HTTP/2 request");

    std::vector<std::uint8_t> out;
    std::vector<std::uint8_t> in(16 * 1024);
    error_code ec;
    // Each round first flushes every frame nghttp2 has queued, such as the preface, the request
    // and acknowledgements. It stops once the stream has closed; otherwise it reads once and feeds
    // the bytes in.
    while (true) {
        out.clear();
        while (true) {
            const std::uint8_t *frames = nullptr;
            auto size = nghttp2_session_mem_send(holder.session, &frames);
            if (size < 0)
                throw doh_error(server, std::string("HTTP/2: ") + nghttp2_strerror(int(size)));
            if (size == 0)
                break;
            out.insert(out.end(), frames, frames + size);
        }
        if (!out.empty()) {
            co_await stream.write(asio::buffer(out), ec);
            if (ec)
                throw doh_error(server, "sending failed: " + ec.message());
        }
        if (exchange.closed)
            break;
        auto got = co_await stream.read_some(asio::buffer(in), ec);
        if (ec)
            throw doh_error(server, "the connection ended before the answer: " + ec.message());
        // The bytes just read are handed to the session; too_large is tested before `used` because
        // an oversized body also makes `used` negative.
        auto used = nghttp2_session_mem_recv(holder.session, in.data(), got);
        if (exchange.too_large)
            throw doh_error(server, "the answer is larger than a DNS message");
        if (used < 0)
            throw doh_error(server, std::string("HTTP/2: ") + nghttp2_strerror(int(used)));
    }
    // A stream closed with an error code fails, even if some body has already arrived.
    if (exchange.close_error != NGHTTP2_NO_ERROR)
        throw doh_error(server, std::string("HTTP/2 stream reset: ") +
                                    nghttp2_http2_strerror(exchange.close_error));
    co_return std::move(exchange.response);
}

// ----- HTTP/1.1, for servers that do not offer h2.

awaitable<DohResponse> doh_post_http1(Stream &stream, const std::string &authority,
                                      const std::string &path,
                                      const std::vector<std::uint8_t> &body,
                                      const std::string &server) {
    // "Connection: close" lets the server end an answer that has neither a length nor chunking by
    // closing the connection.
    std::string request = "POST " + path + " HTTP/1.1\r\nHost: " + authority +
                          "\r\nContent-Type: " + kDohMediaType + "\r\nAccept: " + kDohMediaType +
                          "\r\nContent-Length: " + std::to_string(body.size()) +
                          "\r\nConnection: close\r\n\r\n";
    request.append(body.begin(), body.end());
    error_code ec;
    co_await stream.write(asio::buffer(request), ec);
    if (ec)
        throw doh_error(server, "sending failed: " + ec.message());

    std::string buffer;
    std::string head_text;
    auto read = co_await read_http_head(stream, buffer, head_text, kDohMaxHead);
    if (read == HeadReadStatus::Closed)
        throw doh_error(server, "the connection ended before the answer");
    if (read == HeadReadStatus::TooLarge)
        throw doh_error(server, "the answer's HTTP head is too large");
    auto head = HttpHead::parse(head_text);
    if (!head)
        throw doh_error(server, "malformed HTTP answer");
    DohResponse response;
    response.status = http_status_code(head->start_line);
    response.content_type = head->get("Content-Type");

    // The body: what came with the head, then more from the stream, as the head says.
    std::size_t at = 0;
    std::vector<char> chunk(16 * 1024);
    auto more = [&]() -> awaitable<bool> {
        auto got = co_await stream.read_some(asio::buffer(chunk), ec);
        if (ec)
            co_return false;
        buffer.append(chunk.data(), got);
        // Limits what has piled up past `at` to one DNS message plus the head cap, which leaves
        // room for chunk framing.
        if (buffer.size() - at > kDohMaxBody + kDohMaxHead)
            throw doh_error(server, "the answer is larger than a DNS message");
        co_return true;
    };
    auto cut_short = [&] { return doh_error(server, "the answer's body was cut short"); };
    // "5\r\nhello\r\n0\r\n\r\n" works like this. The first size line ends at 1, so `at` becomes 3;
    // the loop waits for 3+5+2=10 bytes, appends "hello" and sets `at` to 10. The next line "0"
    // moves `at` to 13, the loop waits for 15 bytes, and then stops.
    if (head->has_token("Transfer-Encoding", "chunked")) {
        std::string decoded;
        while (true) {
            std::size_t line_end;
            while ((line_end = buffer.find("\r\n", at)) == std::string::npos)
                if (!co_await more())
                    throw cut_short();
            auto size = chunk_size(std::string_view(buffer).substr(at, line_end + 2 - at));
            // Besides a bad size line, a decoded total above one DNS message also fails here.
            if (!size || decoded.size() + *size > kDohMaxBody)
                throw doh_error(server, "malformed chunked body");
            at = line_end + 2;
            while (buffer.size() < at + *size + 2)
                if (!co_await more())
                    throw cut_short();
            decoded.append(buffer, at, *size);
            at += *size + 2;
            if (*size == 0)
                break;
        }
        response.body.assign(decoded.begin(), decoded.end());
    } else if (head->has("Content-Length")) {
        auto size = parse_int<std::size_t>(ascii_trim(head->get("Content-Length")), 0,
                                           kDohMaxBody);
        if (!size)
            throw doh_error(server, "bad Content-Length");
        // Reads until the buffer holds Content-Length bytes; anything after them is ignored.
        while (buffer.size() < *size)
            if (!co_await more())
                throw cut_short();
        response.body.assign(buffer.begin(), buffer.begin() + std::ptrdiff_t(*size));
    } else {
        // With neither chunking nor a length, the body runs until the connection ends or fails.
        while (co_await more()) {
        }
        if (buffer.size() > kDohMaxBody)
            throw doh_error(server, "the answer is larger than a DNS message");
        response.body.assign(buffer.begin(), buffer.end());
    }
    co_return response;
}

} // namespace

awaitable<DnsMessage> HttpsDnsUpstream::exchange(const DnsMessage &query,
                                                 std::chrono::milliseconds timeout) {
    DnsExchangeClock clock(timeout);
    // Offering h2 first lets a server that supports both choose HTTP/2.
    std::vector<std::string> alpn{"h2", "http/1.1"};
    auto stream = co_await open_dns_tls(spec_, context_, std::move(alpn), clock.left(spec_.text));
    // open_dns_tls returns the stream made by TlsStream::connect, so the cast holds; any choice
    // other than h2, including none, uses HTTP/1.1.
    bool h2 = static_cast<TlsStream &>(*stream).alpn_selected() == "h2";

    // Id 0 on the wire, as DNS over HTTPS asks so that HTTP caches can share answers; the
    // question is still checked.
    DnsMessage sent = query;
    sent.id = 0;
    // Parsing rejects names with ':', so a colon here means an IPv6 literal. It is bracketed, and
    // the port is appended only when it is not 443, giving for example "[::1]:8443".
    bool v6 = spec_.host.find(':') != std::string::npos;
    std::string authority = v6 ? "[" + spec_.host + "]" : spec_.host;
    if (spec_.port != 443)
        authority += ":" + std::to_string(spec_.port);

    // The clock started before the handshake, so this deadline only gets what the handshake left.
    Deadline deadline(stream->executor(), clock.left(spec_.text), [&stream] { stream->close(); });
    DohResponse response;
    try {
        auto wire = serialize_dns_message(sent);
        // An if, not ?: with a co_await in each branch (which g++ 12 gets wrong).
        if (h2)
            response = co_await doh_post_h2(*stream, authority, spec_.path, std::move(wire),
                                            spec_.text);
        else
            response = co_await doh_post_http1(*stream, authority, spec_.path, wire, spec_.text);
    } catch (const DnsFormatError &) {
        throw;
    } catch (const std::runtime_error &) {
        if (deadline.expired())
            throw dns_timeout_error(spec_.text);
        throw;
    }
    deadline.cancel();
    stream->close();
    // Checked after the stream is closed; only 200 is accepted, so even 204 fails.
    if (response.status != 200)
        throw doh_error(spec_.text, "HTTP status " + std::to_string(response.status));
    DnsMessage answer;
    try {
        answer = parse_dns_message(response.body);
    } catch (const DnsFormatError &e) {
        throw DnsFormatError("malformed answer from DNS server " + spec_.text + ": " + e.what());
    }
    // The comparison is made against `sent`, which has id 0, so the answer must carry id 0 as
    // well.
    if (!dns_answer_matches(sent, answer))
        throw doh_error(spec_.text, "the answer is for another question");
    answer.id = query.id;
    co_return answer;
}

} // namespace core
