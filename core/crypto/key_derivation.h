#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace core {

/// OpenSSL's EVP_BytesToKey with MD5 and no salt, one round: how Shadowsocks turns a
/// password into a master key of `size` bytes.
std::vector<std::uint8_t> password_to_key(std::string_view password, std::size_t size);

/// HKDF-SHA1(key, salt, info "ss-subkey") into `out` (`size` bytes): the per-session subkey.
void derive_subkey(const std::uint8_t *key, std::size_t key_size, const std::uint8_t *salt,
                   std::size_t salt_size, std::uint8_t *out, std::size_t size);

} // namespace core
