#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "crypto/vmess_kdf.h"

namespace core {

/// AES-128-GCM in one call, for the sealed headers (a few per connection): `out` receives
/// `size` bytes and the 16-byte tag.
void vmess_gcm_seal(const VmessBlock &key, std::span<const std::uint8_t, 12> nonce,
                    std::span<const std::uint8_t> aad, const std::uint8_t *in, std::size_t size,
                    std::uint8_t *out);
/// Opens `size` bytes (ciphertext and tag) into `out`; false when the tag is wrong.
[[nodiscard]] bool vmess_gcm_open(const VmessBlock &key, std::span<const std::uint8_t, 12> nonce,
                                  std::span<const std::uint8_t> aad, const std::uint8_t *in,
                                  std::size_t size, std::uint8_t *out);

/// AuthID, sealed length, connection nonce and the two tags around a request header.
constexpr std::size_t vmess_request_seal_overhead = 16 + 2 + 16 + 8 + 16;

/// Seals a request header for the user of `cmd_key`: AuthID (from `time` and
/// `auth_random`), the header's length and the header under keys derived from both and the
/// 8-byte `nonce`. `out` holds header.size() + vmess_request_seal_overhead bytes.
std::size_t vmess_seal_request(const VmessBlock &cmd_key, std::span<const std::uint8_t> header,
                               std::uint64_t time, std::span<const std::uint8_t, 4> auth_random,
                               std::span<const std::uint8_t, 8> nonce, std::uint8_t *out);
/// The server's side, for tests and checks: the header of a sealed request at `in`, and the
/// bytes it took in `consumed`; nullopt while incomplete (consumed 0) or when it does not open
/// (consumed nonzero).
std::optional<std::vector<std::uint8_t>> vmess_open_request(const VmessBlock &cmd_key,
                                                            const std::uint8_t *in,
                                                            std::size_t size,
                                                            std::size_t &consumed);

/// The key and IV of one direction of a body.
struct VmessBodyKeys {
    VmessBlock key;
    VmessBlock iv;
};
/// The response's body keys: the first 16 bytes of SHA-256 of the request's key and IV.
VmessBodyKeys vmess_response_body_keys(const VmessBodyKeys &request);

/// The keys sealing a response header (its 2-byte length, then the header itself), derived
/// from the response's body keys.
struct VmessResponseHeaderKeys {
    VmessBlock length_key;
    std::array<std::uint8_t, 12> length_nonce;
    VmessBlock header_key;
    std::array<std::uint8_t, 12> header_nonce;
};
VmessResponseHeaderKeys vmess_response_header_keys(const VmessBodyKeys &response);

} // namespace core
