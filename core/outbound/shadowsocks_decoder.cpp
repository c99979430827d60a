#include "outbound/shadowsocks_decoder.h"

#include <cstring>
#include <ctime>

#include "crypto/key_derivation.h"
#include "transport/wire_bytes.h"

namespace core {

namespace {
constexpr std::uint8_t kServerStream = 1;

/// type, timestamp, request salt, length
std::size_t response_header_size(const AeadMethod &m) { return 1 + 8 + m.salt_size + 2; }
} // namespace

ShadowsocksDecoder::ShadowsocksDecoder(const AeadMethod &method,
                                       std::span<const std::uint8_t> master_key)
    : cipher_(method, false), master_key_(master_key.begin(), master_key.end()),
      header_due_(method.edition_2022) {}

void ShadowsocksDecoder::expect_request_salt(std::span<const std::uint8_t> salt) {
    request_salt_.assign(salt.begin(), salt.end());
}

bool ShadowsocksDecoder::timely(std::uint64_t sent) {
    const auto now = static_cast<std::int64_t>(std::time(nullptr));
    const auto at = static_cast<std::int64_t>(sent);
    return at >= now - max_clock_skew && at <= now + max_clock_skew;
}

void ShadowsocksDecoder::open_header(const std::uint8_t *in) {
    const auto &m = cipher_.method();
    std::uint8_t header[1 + 8 + 32 + 2];
    if (!cipher_.open(in, response_header_size(m) + AeadMethod::tag_size, header)) {
        error_ = ShadowsocksError::authentication_failed;
        return;
    }
    const std::uint8_t *salt = header + 9;
    if (header[0] != kServerStream || request_salt_.size() != m.salt_size ||
        std::memcmp(salt, request_salt_.data(), m.salt_size) != 0) {
        error_ = ShadowsocksError::foreign_response;
        return;
    }
    if (!timely(load_be64(header + 1))) {
        error_ = ShadowsocksError::clock_skew;
        return;
    }
    const std::uint8_t *len = salt + m.salt_size;
    pending_ = (std::size_t(len[0]) << 8) | len[1];
    header_due_ = false;
}

bool ShadowsocksDecoder::read_prefix(const std::uint8_t *in, std::size_t size,
                                     std::size_t &consumed) {
    if (error_)
        return false;
    const auto &method = cipher_.method();
    if (!salt_seen_) {
        if (size < method.salt_size)
            return false;
        std::uint8_t subkey[32];
        derive_session_key(method, master_key_, {in, method.salt_size}, subkey);
        cipher_.set_key(subkey);
        salt_seen_ = true;
        consumed = method.salt_size;
    }
    if (header_due_) {
        std::size_t sealed = response_header_size(method) + AeadMethod::tag_size;
        if (size - consumed < sealed)
            return false;
        open_header(in + consumed);
        if (error_)
            return false;
        consumed += sealed;
    }
    return true;
}

std::optional<std::size_t> ShadowsocksDecoder::next_payload(const std::uint8_t *in,
                                                            std::size_t size,
                                                            std::size_t &consumed) {
    constexpr std::size_t tag = AeadMethod::tag_size;
    if (!pending_) {
        if (size - consumed < 2 + tag)
            return std::nullopt;
        std::uint8_t len[2];
        if (!cipher_.open(in + consumed, 2 + tag, len)) {
            error_ = ShadowsocksError::authentication_failed;
            return std::nullopt;
        }
        std::size_t n = (std::size_t(len[0]) << 8) | len[1];
        if (n > max_payload()) {
            error_ = ShadowsocksError::bad_length;
            return std::nullopt;
        }
        consumed += 2 + tag;
        pending_ = n;
    }
    if (size - consumed < *pending_ + tag)
        return std::nullopt;
    return pending_;
}

ShadowsocksDecoder::Result ShadowsocksDecoder::decode(const std::uint8_t *in, std::size_t size,
                                                      std::uint8_t *out, std::size_t capacity) {
    Result r;
    if (!read_prefix(in, size, r.consumed))
        return r;
    while (auto n = next_payload(in, size, r.consumed)) {
        if (capacity - r.produced < *n)
            break;
        if (!cipher_.open(in + r.consumed, *n + AeadMethod::tag_size, out + r.produced)) {
            error_ = ShadowsocksError::authentication_failed;
            break;
        }
        r.consumed += *n + AeadMethod::tag_size;
        r.produced += *n;
        pending_.reset();
    }
    return r;
}

ShadowsocksDecoder::InPlace ShadowsocksDecoder::open_in_place(std::uint8_t *in,
                                                              std::size_t size) {
    InPlace r;
    if (!read_prefix(in, size, r.consumed))
        return r;
    auto n = next_payload(in, size, r.consumed);
    if (!n)
        return r;
    std::uint8_t *payload = in + r.consumed;
    // The plaintext is written over its ciphertext before the tag is checked; a chunk that
    // fails the check fails the stream and its bytes are never handed out.
    if (!cipher_.open(payload, *n + AeadMethod::tag_size, payload)) {
        error_ = ShadowsocksError::authentication_failed;
        return r;
    }
    r.plain_at = r.consumed;
    r.produced = *n;
    r.consumed += *n + AeadMethod::tag_size;
    pending_.reset();
    return r;
}

} // namespace core
