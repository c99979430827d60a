#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "crypto/aead_method.h"

namespace core {

/// One direction of an AEAD session: a key and a 12-byte little-endian nonce counter that
/// advances after every seal or open. The OpenSSL context is set up once; sealing and opening
/// allocate nothing and may work in place.
class AeadCipher {
public:
    AeadCipher(const AeadMethod &method, bool encrypt);
    ~AeadCipher();
    AeadCipher(const AeadCipher &) = delete;
    AeadCipher &operator=(const AeadCipher &) = delete;

    /// Installs a key of the method's size and resets the nonce to zero.
    void set_key(const std::uint8_t *key);
    /// Sets the nonce the next seal or open uses (for packets that carry their own).
    void set_nonce(const std::uint8_t *nonce);
    /// Encrypts `size` bytes of `in` to `out` and appends the tag (`out` holds size + 16).
    void seal(const std::uint8_t *in, std::size_t size, std::uint8_t *out);
    /// Decrypts `size` bytes (ciphertext + tag) of `in` to `out`; false when the tag is wrong.
    [[nodiscard]] bool open(const std::uint8_t *in, std::size_t size, std::uint8_t *out);

    const AeadMethod &method() const { return method_; }

private:
    void advance_nonce();

    const AeadMethod &method_;
    bool encrypt_;
    EVP_CIPHER_CTX *ctx_;
    std::array<std::uint8_t, AeadMethod::nonce_size> nonce_{};
};

} // namespace core
