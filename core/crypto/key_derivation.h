#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/aead_method.h"

namespace core {

/// OpenSSL's EVP_BytesToKey with MD5 and no salt, one round: how Shadowsocks turns a
/// password into a master key of `size` bytes.
std::vector<std::uint8_t> password_to_key(std::string_view password, std::size_t size);

/// HKDF-SHA1(key, salt, info "ss-subkey") into `out` (`size` bytes): the per-session subkey.
void derive_subkey(const std::uint8_t *key, std::size_t key_size, const std::uint8_t *salt,
                   std::size_t salt_size, std::uint8_t *out, std::size_t size);

/// BLAKE3's key derivation under `context` of `key` followed by `salt` (each at most 32 bytes),
/// `out.size()` bytes: how the 2022 methods make their session and identity subkeys.
void derive_2022_subkey(const char *context, std::span<const std::uint8_t> key,
                        std::span<const std::uint8_t> salt, std::span<std::uint8_t> out);

/// The session subkey of `salt` under `key`: HKDF-SHA1 for the original methods, BLAKE3's key
/// derivation (context "shadowsocks 2022 session subkey") for the 2022 ones. `out` holds
/// method.key_size bytes.
void derive_session_key(const AeadMethod &method, std::span<const std::uint8_t> key,
                        std::span<const std::uint8_t> salt, std::uint8_t *out);

/// The keys a 2022 password holds: "[iPSK:...:]uPSK", each base64 of the method's key size.
/// The last is the user's own key; the ones before it name the user to the relays in front of
/// the server (identity headers, AES methods only).
struct Shadowsocks2022Keys {
    std::vector<std::uint8_t> user;
    std::vector<std::vector<std::uint8_t>> identities;
};
/// nullopt with the reason in `problem` when the password is not such a list.
std::optional<Shadowsocks2022Keys> parse_2022_password(const AeadMethod &method,
                                                       std::string_view password,
                                                       std::string &problem);

} // namespace core
