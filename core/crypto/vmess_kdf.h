#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

namespace core {

using VmessBlock = std::array<std::uint8_t, 16>;

/// VMess' key derivation: HMAC-SHA256 keyed "VMess AEAD KDF", then one HMAC level over the
/// previous one per element of `path` (each level keyed with that element), applied to `key`.
std::array<std::uint8_t, 32> vmess_kdf(std::span<const std::uint8_t> key,
                                       std::initializer_list<std::string_view> path);
/// The first 16 bytes of vmess_kdf.
VmessBlock vmess_kdf16(std::span<const std::uint8_t> key,
                       std::initializer_list<std::string_view> path);

/// The key a user's UUID (16 bytes) stands for: MD5(uuid ‖ the protocol's fixed UUID text).
VmessBlock vmess_cmd_key(std::span<const std::uint8_t, 16> uuid);

/// The 16-byte AuthID opening an AEAD request: time (seconds, big-endian) ‖ 4 random bytes ‖
/// CRC32 of both, encrypted as one AES-128 block under a key derived from `cmd_key`.
VmessBlock vmess_auth_id(const VmessBlock &cmd_key, std::uint64_t time,
                         std::span<const std::uint8_t, 4> random);
/// Reverses vmess_auth_id: the time it carries, or nothing when its checksum does not hold
/// (another user's AuthID or noise).
bool vmess_open_auth_id(const VmessBlock &cmd_key, const VmessBlock &auth_id,
                        std::uint64_t &time);

/// FNV-1a, 32 bits: the checksum closing a request header.
std::uint32_t vmess_fnv1a32(std::span<const std::uint8_t> data);

/// SHAKE128 of a 16-byte IV read two bytes at a time: the masks of chunk lengths and the
/// sizes of chunk padding. OpenSSL 3.0 squeezes an XOF only once, hence our own Keccak.
class VmessShake {
public:
    explicit VmessShake(std::span<const std::uint8_t> seed);
    /// The next two output bytes, big-endian.
    std::uint16_t next16();

private:
    void permute();

    static constexpr std::size_t kRate = 168;
    std::array<std::uint64_t, 25> state_{};
    std::size_t offset_ = 0; ///< bytes of the current block already given out
};

} // namespace core
