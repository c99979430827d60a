/*
 * Runs a WebSocket client over an inner Stream: it sends the HTTP upgrade request, checks the 101
 * answer and Sec-WebSocket-Accept, then sends each write as one masked binary frame and strips
 * frame headers from reads in place. The handshake runs inside connect, or, when max_early_data is
 * above 0, on the first write, which carries up to that many payload bytes in the request.
 * Readers, and writers that come later, wait on the PendingHandshake timer until open_with
 * finishes or close aborts it. Frame headers are parsed across reads; a ping queues a pong that
 * goes out ahead of the next write, and a close frame ends reading.
 */
#include "transport/websocket_stream.h"

#include <cstring>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "common/base64.h"
#include "transport/framing_error.h"
#include "transport/http_head.h"
#include "transport/wire_bytes.h"

namespace core {

namespace {
enum : std::uint8_t {
    kContinuation = 0,
    kText = 1,
    kBinary = 2,
    kClose = 8,
    kPing = 9,
    kPong = 10
};
// Largest answer head read_http_head may collect before the answer counts as not HTTP.
constexpr std::size_t kMaxAnswerHead = 16 * 1024;

bool is_control(std::uint8_t opcode) {
    // Opcodes 8 and above are control frames: close, ping, pong and the reserved ones.
    return opcode >= 8;
}

/// Appends a frame header for a masked frame of `size` bytes and returns the mask.
std::array<std::uint8_t, 4> put_header(std::vector<std::uint8_t> &out, std::uint8_t opcode,
                                       std::size_t size) {
    // The second byte's high bit marks the payload as masked, which every frame sent here is.
    out.push_back(0x80 | opcode); // FIN: every message is one frame
    // A length under 126 fits in seven bits; otherwise 126 is followed by 16 bits, or 127 by 64
    // bits, both big-endian. For example, 300 bytes gives 0xFE, then 0x01 0x2C.
    if (size < 126) {
        out.push_back(0x80 | static_cast<std::uint8_t>(size));
    } else if (size <= 0xffff) {
        out.push_back(0x80 | 126);
        append_be16(out, size);
    } else {
        out.push_back(0x80 | 127);
        for (int shift = 56; shift >= 0; shift -= 8)
            out.push_back(static_cast<std::uint8_t>(std::uint64_t(size) >> shift));
    }
    std::array<std::uint8_t, 4> mask{};
    RAND_bytes(mask.data(), static_cast<int>(mask.size()));
    out.insert(out.end(), mask.begin(), mask.end());
    return mask;
}

/// XORs `size` bytes with the mask, starting at position `at` of it; returns where it ends.
std::size_t apply_mask(std::uint8_t *data, std::size_t size,
                       const std::array<std::uint8_t, 4> &mask, std::size_t at) {
    // Eight bytes at a time: the key repeats every four, so a word holds it twice.
    std::uint8_t key[8];
    // Rotates the mask to phase `at`: at=2 gives m2 m3 m0 m1 m2 m3 m0 m1.
    for (std::size_t j = 0; j < 8; ++j)
        key[j] = mask[(at + j) & 3];
    std::uint64_t word;
    std::memcpy(&word, key, 8);
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        std::uint64_t v;
        std::memcpy(&v, data + i, 8);
        v ^= word;
        std::memcpy(data + i, &v, 8);
    }
    // Tail bytes index the 8-byte key by position, which keeps the same phase because the key
    // repeats every four bytes.
    for (; i < size; ++i)
        data[i] ^= key[i & 7];
    // Phase for the next call: at=2 and size=5 give 3.
    return (at + size) & 3;
}

void put_masked_frame(std::vector<std::uint8_t> &out, std::uint8_t opcode, const void *data,
                      std::size_t size) {
    auto mask = put_header(out, opcode, size);
    // The payload is copied behind the header and masked in place from phase 0.
    auto at = out.size();
    out.resize(at + size);
    std::memcpy(out.data() + at, data, size);
    apply_mask(out.data() + at, size, mask, 0);
}
} // namespace

std::string WebSocketStream::request(const WebSocketOptions &options, const std::string &key,
                                     std::string_view early) {
    std::string path = options.path;
    std::string early_header;
    if (!early.empty()) {
        // base64url without padding, as the servers that take early data read it
        std::string text = base64_encode(early);
        while (!text.empty() && text.back() == '=')
            text.pop_back();
        for (auto &c : text)
            c = c == '+' ? '-' : c == '/' ? '_' : c;
        // With no header name configured, the encoded early data is appended to the path.
        if (options.early_data_header.empty())
            path += text;
        else
            early_header = options.early_data_header + ": " + text + "\r\n";
    }
    std::string text = "GET " + path + " HTTP/1.1\r\n";
    bool has_host = false;
    // A Host among options.headers (any case) replaces the one built from options.host.
    for (const auto &[name, value] : options.headers)
        has_host = has_host || iequals(name, "Host");
    if (!has_host)
        text += "Host: " + options.host + "\r\n";
    for (const auto &[name, value] : options.headers)
        text += name + ": " + value + "\r\n";
    text += early_header;
    // The blank line after the version header ends the request head.
    text += "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
            "\r\nSec-WebSocket-Version: 13\r\n\r\n";
    return text;
}

std::string WebSocketStream::accept_for(const std::string &key) {
    // The expected answer is base64 of the SHA-1 of the key followed by the fixed WebSocket GUID.
    std::string text = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha1(), nullptr);
    return base64_encode({reinterpret_cast<const char *>(digest), size});
}

namespace {
/// Sends the opening handshake carrying `early` and reads the answer: an empty text when the
/// server switched, else why not. `leftover` gets the bytes read past the answer.
awaitable<std::string> websocket_handshake(Stream &inner, const WebSocketOptions &options,
                                           std::string_view early, std::string &leftover) {
    // The key is 16 random bytes in base64.
    unsigned char nonce[16];
    RAND_bytes(nonce, sizeof nonce);
    const std::string key = base64_encode({reinterpret_cast<const char *>(nonce), sizeof nonce});
    const std::string text = WebSocketStream::request(options, key, early);
    error_code ec;
    co_await inner.write(asio::buffer(text), ec);
    if (ec)
        co_return "websocket: sending the handshake failed: " + ec.message();
    // The server may not take frames before it switched, so the first one waits for this.
    std::string head_text;
    // Frames the server sent straight after its head land in `leftover`, so the first read must
    // see them.
    auto status = co_await read_http_head(inner, leftover, head_text, kMaxAnswerHead);
    if (status != HeadReadStatus::Ok)
        co_return status == HeadReadStatus::Closed
            ? "websocket: the server closed during the handshake"
            : "websocket: the server's answer is not HTTP";
    auto head = HttpHead::parse(head_text);
    // The first 13 characters of the start line must be exactly "HTTP/1.1 101 ".
    if (!head || head->start_line.compare(0, 13, "HTTP/1.1 101 ") != 0)
        co_return "websocket: the server answered '" +
            (head ? head->start_line : std::string("?")) +
            "' instead of switching protocols (wrong path or host?)";
    if (head->get("Sec-WebSocket-Accept") != WebSocketStream::accept_for(key))
        co_return "websocket: the server's Sec-WebSocket-Accept does not match";
    co_return std::string();
}
} // namespace

/// A handshake left for the first write, and the readers waiting for it.
struct WebSocketStream::PendingHandshake {
    WebSocketOptions options;
    // Expires at time_point::max, so it never fires on its own and only cancel() wakes the
    // waiters.
    asio::steady_timer finished; ///< cancelled when the handshake is done
    bool started = false;
    bool done = false;
    error_code result;
};

WebSocketStream::WebSocketStream(StreamPtr inner, std::string leftover)
    : inner_(std::move(inner)), leftover_(std::move(leftover)) {}

WebSocketStream::WebSocketStream(StreamPtr inner, const WebSocketOptions &options)
    : inner_(std::move(inner)),
      pending_(new PendingHandshake{options, asio::steady_timer(inner_->executor())}) {
    pending_->finished.expires_at(asio::steady_timer::time_point::max());
}

WebSocketStream::~WebSocketStream() = default;

awaitable<StreamPtr> WebSocketStream::connect(StreamPtr inner, const WebSocketOptions &options) {
    // The handshake waits for the first write so that it can carry early data.
    if (options.max_early_data > 0)
        co_return std::make_unique<WebSocketStream>(std::move(inner), options);
    std::string leftover;
    std::string_view no_early;
    auto problem = co_await websocket_handshake(*inner, options, no_early, leftover);
    if (!problem.empty())
        throw std::runtime_error(problem);
    co_return std::make_unique<WebSocketStream>(std::move(inner), std::move(leftover));
}

awaitable<void> WebSocketStream::open_with(std::string_view early, error_code &ec) {
    // Set before the first suspension, so a second write arriving meanwhile waits in wait_open
    // instead of starting another handshake.
    pending_->started = true;
    std::string leftover;
    auto problem = co_await websocket_handshake(*inner_, pending_->options, early, leftover);
    ec = {};
    // A refusal becomes websocket_refused, and the text explaining it is dropped.
    if (!problem.empty())
        ec = FramingError::websocket_refused;
    else
        leftover_ = std::move(leftover);
    if (!pending_->done) { // a close() may have ended it meanwhile
        pending_->done = true;
        pending_->result = ec;
    }
    // If close() got here first, its operation_aborted is what the caller and the waiters see,
    // even after a successful handshake.
    ec = pending_->result;
    pending_->finished.cancel();
}

awaitable<void> WebSocketStream::wait_open(error_code &ec) {
    // Rechecks `done` after each wakeup, because only a cancel ends the wait.
    while (!pending_->done) {
        error_code ignored; // cancelled when the handshake is done; the expiry never comes
        co_await pending_->finished.async_wait(ec_awaitable(ignored));
    }
    ec = pending_->result;
}

void WebSocketStream::close() {
    // Readers waiting in wait_open are woken with operation_aborted.
    if (pending_ && !pending_->done) {
        pending_->done = true;
        pending_->result = asio::error::operation_aborted;
        pending_->finished.cancel();
    }
    inner_->close();
}

awaitable<void> WebSocketStream::write(asio::const_buffer buffer, error_code &ec) {
    if (pending_) {
        if (!pending_->started) {
            // Up to max_early_data bytes ride in the request; the rest follows as an ordinary
            // frame, and if nothing is left the write ends there.
            std::size_t take = std::min(buffer.size(), pending_->options.max_early_data);
            co_await open_with({static_cast<const char *>(buffer.data()), take}, ec);
            buffer += take;
        } else {
            co_await wait_open(ec);
        }
        if (ec || buffer.size() == 0)
            co_return;
    }
    out_.clear();
    // A pong owed for a ping goes first in the same inner write. Only the latest ping's payload is
    // kept, because end_frame overwrites pong_.
    if (pong_due_) {
        put_masked_frame(out_, kPong, pong_.data(), pong_.size());
        pong_due_ = false;
    }
    // Each write becomes one complete binary frame, whatever its size.
    put_masked_frame(out_, kBinary, buffer.data(), buffer.size());
    co_await inner_->write(asio::buffer(out_), ec);
}

void WebSocketStream::begin_frame(error_code &ec) {
    // Runs once header_ holds a whole header, as unwrap counted it.
    std::uint8_t first = header_[0], second = header_[1];
    opcode_ = first & 0x0f;
    masked_ = second & 0x80;
    std::uint64_t length = second & 0x7f;
    std::size_t at = 2;
    if (length == 126) {
        length = std::uint64_t(header_[2]) << 8 | header_[3];
        at = 4;
    } else if (length == 127) {
        length = 0;
        for (int i = 0; i < 8; ++i)
            length = length << 8 | header_[2 + i];
        at = 10;
    }
    // The 4-byte mask key follows the length field.
    if (masked_)
        std::memcpy(mask_.data(), header_.data() + at, 4);
    mask_at_ = 0;
    // Text frames are accepted and delivered as bytes, like binary ones.
    bool known = opcode_ <= kBinary || opcode_ == kClose || opcode_ == kPing || opcode_ == kPong;
    // Any of the three reserved bits makes the frame invalid.
    bool reserved = first & 0x70;
    // A control frame must fit 125 bytes and carry FIN.
    bool bad_control = is_control(opcode_) && (length > 125 || !(first & 0x80));
    if (!known || reserved || bad_control) {
        ec = FramingError::websocket_bad_frame;
        return;
    }
    body_left_ = length;
    in_body_ = true;
    // control_ gathers a control frame's payload across reads.
    control_.clear();
}

void WebSocketStream::end_frame() {
    in_body_ = false;
    if (opcode_ == kPing) {
        pong_ = control_;
        pong_due_ = true;
    } else if (opcode_ == kClose) {
        // Once closed_ is set, unwrap ignores the rest of the input and read_some reports EOF; no
        // close frame is sent back.
        closed_ = true;
    }
}

// Works in place: `in` walks the input and payload is compacted to `out`, which never passes `in`.
std::size_t WebSocketStream::unwrap(std::uint8_t *data, std::size_t size, error_code &ec) {
    std::size_t in = 0, out = 0;
    while (in < size && !closed_) {
        if (!in_body_) {
            // header_needed_ starts at 2; header bytes may arrive split across calls.
            std::size_t take = std::min(header_needed_ - header_size_, size - in);
            std::memcpy(header_.data() + header_size_, data + in, take);
            header_size_ += take;
            in += take;
            if (header_size_ < header_needed_)
                break;
            // Example: a second byte of 0xFE (mask bit plus 126) raises the need to 2+2+4=8 bytes.
            if (header_needed_ == 2) {
                // Now the size of the rest of the header is known.
                std::uint8_t length = header_[1] & 0x7f;
                header_needed_ += (length == 126   ? 2
                                   : length == 127 ? 8
                                                   : 0) +
                                  (header_[1] & 0x80 ? 4 : 0);
                // A two-byte header (unmasked, short length) falls through and is complete
                // already.
                if (header_needed_ > 2)
                    continue;
            }
            header_size_ = 0;
            header_needed_ = 2;
            begin_frame(ec);
            if (ec)
                return 0;
            // A zero-length frame ends at once, so an empty ping still queues an empty pong.
            if (body_left_ == 0)
                end_frame();
            continue;
        }
        std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(body_left_, size - in));
        if (masked_)
            mask_at_ = apply_mask(data + in, take, mask_, mask_at_);
        // Control payload is kept aside and never returned; data payload moves down over the
        // header bytes consumed before it.
        if (is_control(opcode_)) {
            control_.append(reinterpret_cast<const char *>(data + in), take);
        } else {
            std::memmove(data + out, data + in, take);
            out += take;
        }
        in += take;
        body_left_ -= take;
        if (body_left_ == 0)
            end_frame();
    }
    // Only payload bytes count, so input that held only headers or control frames yields 0.
    return out;
}

awaitable<std::size_t> WebSocketStream::read_some(asio::mutable_buffer buffer, error_code &ec) {
    ec = {};
    if (pending_) {
        co_await wait_open(ec);
        if (ec)
            co_return 0;
    }
    if (buffer.size() == 0)
        co_return 0;
    auto *data = static_cast<std::uint8_t *>(buffer.data());
    while (!closed_) {
        std::size_t n = 0;
        if (!leftover_.empty()) {
            // Bytes left over from the handshake answer are unwrapped before anything new is read.
            n = std::min(buffer.size(), leftover_.size());
            std::memcpy(data, leftover_.data(), n);
            leftover_.erase(0, n);
        } else {
            // The inner read lands in the caller's buffer, which unwrap then rewrites in place.
            n = co_await inner_->read_some(buffer, ec);
            if (ec)
                co_return 0;
        }
        std::size_t out = unwrap(data, n, ec);
        // 0 payload bytes without an error: the loop reads again instead of returning a zero-byte
        // read.
        if (ec || out > 0)
            co_return out;
    }
    // A close frame has been received.
    ec = asio::error::eof;
    co_return 0;
}

awaitable<void> WebSocketStream::wait_readable(error_code &ec) {
    ec = {};
    if (pending_) {
        co_await wait_open(ec);
        if (ec)
            co_return;
    }
    // Leftover bytes or a seen close frame mean the next read returns without waiting on the inner
    // stream.
    if (!leftover_.empty() || closed_)
        co_return;
    co_await inner_->wait_readable(ec);
}

} // namespace core
