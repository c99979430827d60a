#include "outbound/shadowsocks_encoder.h"

#include <cstring>
#include <stdexcept>

#include <openssl/rand.h>

#include "crypto/key_derivation.h"

namespace core {

namespace {
std::vector<std::uint8_t> random_salt(std::size_t size) {
    std::vector<std::uint8_t> salt(size);
    if (RAND_bytes(salt.data(), static_cast<int>(size)) != 1)
        throw std::runtime_error("no random bytes for a Shadowsocks salt");
    return salt;
}
} // namespace

ShadowsocksEncoder::ShadowsocksEncoder(const AeadMethod &method,
                                       std::span<const std::uint8_t> master_key)
    : ShadowsocksEncoder(method, master_key, random_salt(method.salt_size)) {}

ShadowsocksEncoder::ShadowsocksEncoder(const AeadMethod &method,
                                       std::span<const std::uint8_t> master_key,
                                       std::span<const std::uint8_t> salt)
    : cipher_(method, true), salt_(salt.begin(), salt.end()) {
    std::uint8_t subkey[32];
    derive_subkey(master_key.data(), master_key.size(), salt_.data(), salt_.size(), subkey,
                  method.key_size);
    cipher_.set_key(subkey);
}

std::size_t ShadowsocksEncoder::max_output(std::size_t size) const {
    std::size_t chunks = (size + max_payload - 1) / max_payload;
    return salt_.size() + chunks * (2 + 2 * AeadMethod::tag_size) + size;
}

std::size_t ShadowsocksEncoder::encode(const std::uint8_t *in, std::size_t size,
                                       std::uint8_t *out) {
    std::uint8_t *p = out;
    if (!salt_sent_) {
        std::memcpy(p, salt_.data(), salt_.size());
        p += salt_.size();
        salt_sent_ = true;
    }
    while (size > 0) {
        std::size_t n = std::min(size, max_payload);
        const std::uint8_t len[2] = {static_cast<std::uint8_t>(n >> 8),
                                     static_cast<std::uint8_t>(n & 0xFF)};
        cipher_.seal(len, 2, p);
        p += 2 + AeadMethod::tag_size;
        cipher_.seal(in, n, p);
        p += n + AeadMethod::tag_size;
        in += n;
        size -= n;
    }
    return static_cast<std::size_t>(p - out);
}

} // namespace core
