#include "outbound/shadowsocks_decoder.h"

#include "crypto/key_derivation.h"

namespace core {

ShadowsocksDecoder::ShadowsocksDecoder(const AeadMethod &method,
                                       std::span<const std::uint8_t> master_key)
    : cipher_(method, false), master_key_(master_key.begin(), master_key.end()) {}

ShadowsocksDecoder::Result ShadowsocksDecoder::decode(const std::uint8_t *in, std::size_t size,
                                                      std::uint8_t *out, std::size_t capacity) {
    constexpr std::size_t tag = AeadMethod::tag_size;
    Result r;
    if (error_)
        return r;
    const auto &method = cipher_.method();
    if (!salt_seen_) {
        if (size < method.salt_size)
            return r;
        std::uint8_t subkey[32];
        derive_subkey(master_key_.data(), master_key_.size(), in, method.salt_size, subkey,
                      method.key_size);
        cipher_.set_key(subkey);
        salt_seen_ = true;
        r.consumed = method.salt_size;
    }
    while (true) {
        const std::uint8_t *p = in + r.consumed;
        std::size_t left = size - r.consumed;
        if (!pending_) {
            if (left < 2 + tag)
                break;
            std::uint8_t len[2];
            if (!cipher_.open(p, 2 + tag, len)) {
                error_ = ShadowsocksError::authentication_failed;
                break;
            }
            std::size_t n = (std::size_t(len[0]) << 8) | len[1];
            if (n > max_payload) {
                error_ = ShadowsocksError::bad_length;
                break;
            }
            r.consumed += 2 + tag;
            pending_ = n;
            continue;
        }
        std::size_t n = *pending_;
        if (left < n + tag || capacity - r.produced < n)
            break;
        if (!cipher_.open(p, n + tag, out + r.produced)) {
            error_ = ShadowsocksError::authentication_failed;
            break;
        }
        r.consumed += n + tag;
        r.produced += n;
        pending_.reset();
    }
    return r;
}

} // namespace core
