#pragma once
#include <cstdint>

namespace core {

/// HChaCha20: a 32-byte subkey from a 32-byte key and the first 16 bytes of an XChaCha20
/// nonce. XChaCha20-Poly1305 is ChaCha20-Poly1305 under that subkey with the nonce's last 8
/// bytes behind four zero bytes; OpenSSL has no XChaCha, so this half is ours.
void hchacha20(const std::uint8_t key[32], const std::uint8_t nonce[16], std::uint8_t out[32]);

} // namespace core
