#pragma once
#include <cstddef>
#include <string_view>

#include <openssl/evp.h>

namespace core {

/// An AEAD cipher as Shadowsocks names it, with its key, salt and tag sizes.
struct AeadMethod {
    std::string_view name;
    std::size_t key_size = 0;
    std::size_t salt_size = 0; ///< equal to the key size for every supported method
    const EVP_CIPHER *(*evp)() = nullptr;

    static constexpr std::size_t tag_size = 16;
    static constexpr std::size_t nonce_size = 12;

    /// aes-128-gcm, aes-256-gcm, chacha20-ietf-poly1305 (case-insensitive); nullptr otherwise.
    static const AeadMethod *find(std::string_view name);
};

} // namespace core
