// The framing Shadowsocks plugins unwrap from a server (simple-obfs tls and http, WebSocket,
// Mux.Cool): any bytes as a server's answer, read in pieces and into buffers whose sizes come
// from the input; then the input carried in well-formed frames must come back whole.
#include <cstring>
#include <string>
#include <vector>

#include "transport/mux_cool_stream.h"
#include "transport/obfs_http_stream.h"
#include "transport/obfs_tls_stream.h"
#include "transport/websocket_stream.h"

namespace {

using core::error_code;

/// Hands out the answer at most `piece` bytes at a time, then EOF; takes any write.
class Scripted final : public core::Stream {
public:
    Scripted(core::asio::any_io_executor ex, std::string answer, std::size_t piece)
        : ex_(std::move(ex)), answer_(std::move(answer)), piece_(piece) {}
    core::awaitable<std::size_t> read_some(core::asio::mutable_buffer b, error_code &ec) override {
        ec = {};
        if (at_ == answer_.size()) {
            ec = core::asio::error::eof;
            co_return 0;
        }
        std::size_t n = std::min({piece_, b.size(), answer_.size() - at_});
        std::memcpy(b.data(), answer_.data() + at_, n);
        at_ += n;
        co_return n;
    }
    core::awaitable<void> write(core::asio::const_buffer, error_code &ec) override {
        ec = {};
        co_return;
    }
    void shutdown_send() override {}
    void close() override {}
    core::asio::any_io_executor executor() override { return ex_; }

private:
    core::asio::any_io_executor ex_;
    std::string answer_;
    std::size_t piece_;
    std::size_t at_ = 0;
};

core::StreamPtr wrap(int kind, core::StreamPtr inner) {
    switch (kind) {
    case 0:
        return std::make_unique<core::ObfsTlsStream>(std::move(inner), "fuzz.example");
    case 1:
        return std::make_unique<core::ObfsHttpStream>(std::move(inner), "fuzz.example");
    case 2:
        return std::make_unique<core::WebSocketStream>(std::move(inner), std::string());
    default:
        return std::make_unique<core::MuxCoolStream>(std::move(inner));
    }
}

/// Everything the wrapped stream reads from `answer`, and whether it ended cleanly (EOF).
std::pair<std::string, bool> read_all(int kind, const std::string &answer, std::size_t piece,
                                      std::size_t read_size) {
    std::string out;
    bool clean = false;
    core::asio::io_context io;
    core::asio::co_spawn(
        io,
        [&]() -> core::awaitable<void> {
            auto ex = co_await core::asio::this_coro::executor;
            auto s = wrap(kind, std::make_unique<Scripted>(ex, answer, piece));
            error_code ec;
            co_await s->write(core::asio::buffer("x", 1), ec); // opens the mux session
            std::vector<char> buffer(read_size);
            while (!ec) {
                std::size_t n = co_await s->read_some(core::asio::buffer(buffer), ec);
                if (n > buffer.size())
                    __builtin_trap();
                out.append(buffer.data(), n);
            }
            clean = ec == core::asio::error::eof;
        },
        core::asio::detached);
    io.run();
    return {out, clean};
}

/// `data` as a server of `kind` would frame it, in frames whose sizes cycle through `sizes`.
std::string framed(int kind, const std::string &data, const std::uint8_t *sizes,
                   std::size_t nsizes) {
    std::string out;
    if (kind == 0)
        out = std::string("\x16\x03\x01\x00\x02\x02\x00\x14\x03\x03\x00\x01\x01", 13);
    if (kind == 1)
        out = "HTTP/1.1 101 Switching Protocols\r\n\r\n";
    std::size_t at = 0, i = 0;
    do {
        std::size_t n = std::min(data.size() - at, std::size_t(1 + sizes[i++ % nsizes] * 61));
        std::string piece = data.substr(at, n);
        at += n;
        if (kind == 0) {
            out += std::string{char(i == 1 ? 0x16 : 0x17), 3, 3, char(n >> 8), char(n & 0xff)};
        } else if (kind == 2) {
            out += char(0x82);
            if (n < 126) {
                out += char(n);
            } else {
                out += char(126);
                out += char(n >> 8);
                out += char(n & 0xff);
            }
        } else if (kind == 3) {
            out += std::string("\x00\x04\x00\x01\x02\x01", 6);
            out += char(n >> 8);
            out += char(n & 0xff);
        }
        out += piece;
    } while (at < data.size());
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 3)
        return 0;
    int kind = data[0] % 4;
    std::size_t piece = 1 + data[1] * 37;
    std::size_t read_size = 1 + data[2] * 67;
    std::string input(reinterpret_cast<const char *>(data) + 3, size - 3);

    // Hostile bytes: no crash, no overrun, never more out than in.
    auto hostile = read_all(kind, input, piece, read_size).first;
    if (hostile.size() > input.size())
        __builtin_trap();

    // Honest frames: the input comes back whole and the stream ends cleanly.
    auto answer = framed(kind, input, data, 3);
    auto [back, clean] = read_all(kind, answer, piece, read_size);
    if (back != input || !clean)
        __builtin_trap();
    return 0;
}
