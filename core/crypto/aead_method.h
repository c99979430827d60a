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
    const char *openssl_name = nullptr;
    /// A "2022-blake3-" method: the key is the password itself (base64), subkeys come from
    /// BLAKE3, streams open with sealed headers and chunks may be larger.
    bool edition_2022 = false;

    bool is_aes() const { return std::string_view(openssl_name).starts_with("AES"); }
    /// The largest payload of one chunk.
    std::size_t max_payload() const { return edition_2022 ? 0xFFFF : 0x3FFF; }

    /// OpenSSL's implementation, fetched at the first use of any method and kept: handed a
    /// legacy EVP_aes_128_gcm(), OpenSSL looks the implementation up by name on every context
    /// set-up. Not at load time, since the first fetch wakes OpenSSL's algorithm tables (about
    /// 2 MB) that a document whose Shadowsocks nodes are never used need not pay for.
    const EVP_CIPHER *cipher() const;

    static constexpr std::size_t tag_size = 16;
    static constexpr std::size_t nonce_size = 12;

    /// aes-128-gcm, aes-256-gcm, chacha20-ietf-poly1305 and their 2022-blake3- forms
    /// (case-insensitive); nullptr otherwise.
    static const AeadMethod *find(std::string_view name);
};

} // namespace core
