#include "outbound/shadowsocks_encoder.h"

#include <ctime>
#include <cstring>
#include <stdexcept>

#include <openssl/rand.h>

#include "crypto/aes_block.h"
#include "crypto/blake3.h"
#include "crypto/key_derivation.h"
#include "transport/wire_bytes.h"

namespace core {

namespace {
std::vector<std::uint8_t> random_salt(std::size_t size) {
    std::vector<std::uint8_t> salt(size);
    if (RAND_bytes(salt.data(), static_cast<int>(size)) != 1)
        throw std::runtime_error("no random bytes for a Shadowsocks salt");
    return salt;
}

constexpr std::size_t kIdentityHeaderSize = AesBlock::block_size;
constexpr std::size_t kFixedHeaderSize = 1 + 8 + 2; // type, timestamp, length
constexpr std::uint8_t kClientStream = 0;
} // namespace

ShadowsocksEncoder::ShadowsocksEncoder(const AeadMethod &method,
                                       std::span<const std::uint8_t> master_key)
    : ShadowsocksEncoder(method, master_key, random_salt(method.salt_size)) {}

ShadowsocksEncoder::ShadowsocksEncoder(const AeadMethod &method,
                                       std::span<const std::uint8_t> master_key,
                                       std::span<const std::uint8_t> salt)
    : cipher_(method, true), salt_(salt.begin(), salt.end()) {
    if (method.edition_2022)
        master_key_.assign(master_key.begin(), master_key.end());
    std::uint8_t subkey[32];
    derive_session_key(method, master_key, salt_, subkey);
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
        std::uint8_t len[2];
        store_be16(len, n);
        cipher_.seal(len, 2, p);
        p += 2 + AeadMethod::tag_size;
        cipher_.seal(in, n, p);
        p += n + AeadMethod::tag_size;
        in += n;
        size -= n;
    }
    return static_cast<std::size_t>(p - out);
}

std::size_t ShadowsocksEncoder::max_request_output(std::size_t address_size,
                                                   std::size_t identities) const {
    if (!cipher_.method().edition_2022)
        return max_output(address_size);
    return salt_.size() + identities * kIdentityHeaderSize + kFixedHeaderSize +
           AeadMethod::tag_size + address_size + 2 + max_padding + AeadMethod::tag_size;
}

std::size_t ShadowsocksEncoder::encode_request(
    std::span<const std::uint8_t> address,
    std::span<const std::vector<std::uint8_t>> identities, std::uint8_t *out) {
    const auto &method = cipher_.method();
    if (!method.edition_2022)
        return encode(address.data(), address.size(), out);
    std::uint8_t *p = out;
    std::memcpy(p, salt_.data(), salt_.size());
    p += salt_.size();
    salt_sent_ = true;
    // Each identity header tells the relay holding key i which key comes next.
    for (std::size_t i = 0; i < identities.size(); ++i) {
        const auto &next = i + 1 < identities.size() ? identities[i + 1] : master_key_;
        std::uint8_t subkey[32];
        derive_2022_subkey("shadowsocks 2022 identity subkey", identities[i], salt_,
                           {subkey, method.key_size});
        std::uint8_t next_hash[kIdentityHeaderSize];
        blake3::hash(next, next_hash);
        AesBlock(std::span<const std::uint8_t>(subkey, method.key_size)).encrypt(next_hash, p);
        p += kIdentityHeaderSize;
    }
    std::uint16_t padding_size = 0;
    if (RAND_bytes(reinterpret_cast<std::uint8_t *>(&padding_size), 2) != 1)
        throw std::runtime_error("no random bytes for Shadowsocks padding");
    padding_size = static_cast<std::uint16_t>(1 + padding_size % max_padding);
    const std::size_t variable = address.size() + 2 + padding_size;

    std::uint8_t fixed[kFixedHeaderSize];
    fixed[0] = kClientStream;
    store_be64(fixed + 1, static_cast<std::uint64_t>(std::time(nullptr)));
    store_be16(fixed + 9, variable);
    cipher_.seal(fixed, sizeof fixed, p);
    p += sizeof fixed + AeadMethod::tag_size;

    // The variable header is built in place and sealed over itself.
    std::memcpy(p, address.data(), address.size());
    store_be16(p + address.size(), padding_size);
    std::memset(p + address.size() + 2, 0, padding_size);
    cipher_.seal(p, variable, p);
    p += variable + AeadMethod::tag_size;
    return static_cast<std::size_t>(p - out);
}

} // namespace core
