#pragma once
#include <cstdint>
#include <span>

#include <openssl/evp.h>

namespace core {

/// AES on single 16-byte blocks (ECB, no padding) under one 16- or 32-byte key: how
/// Shadowsocks 2022 hides its UDP session headers and identity headers.
class AesBlock {
public:
    static constexpr std::size_t block_size = 16;

    explicit AesBlock(std::span<const std::uint8_t> key);
    ~AesBlock();
    AesBlock(const AesBlock &) = delete;
    AesBlock &operator=(const AesBlock &) = delete;

    void encrypt(const std::uint8_t *in, std::uint8_t *out);
    void decrypt(const std::uint8_t *in, std::uint8_t *out);

private:
    EVP_CIPHER_CTX *encrypt_;
    EVP_CIPHER_CTX *decrypt_;
};

} // namespace core
