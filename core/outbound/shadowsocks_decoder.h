#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "crypto/aead_cipher.h"
#include "outbound/shadowsocks_error.h"

namespace core {

/// Opens a Shadowsocks AEAD byte stream (salt, then sealed length + sealed payload chunks)
/// without doing any I/O: the caller feeds what arrived and gets the plaintext.
class ShadowsocksDecoder {
public:
    static constexpr std::size_t max_payload = 0x3FFF;

    ShadowsocksDecoder(const AeadMethod &method, std::span<const std::uint8_t> master_key);

    struct Result {
        std::size_t consumed = 0; ///< bytes of `in` used
        std::size_t produced = 0; ///< plaintext bytes written to `out`
    };
    /// Opens every complete chunk of `in` whose payload fits in `out`. An `out` of at least
    /// max_payload bytes always makes progress when a whole chunk is there. After a failure
    /// (see error()) it consumes nothing more.
    Result decode(const std::uint8_t *in, std::size_t size, std::uint8_t *out,
                  std::size_t capacity);

    /// Set once the stream proved corrupt or forged; final.
    std::optional<ShadowsocksError> error() const { return error_; }
    /// True until the salt has been read.
    bool before_salt() const { return !salt_seen_; }
    /// True when the stream may end here: no chunk is half-read (bytes the caller still
    /// holds aside).
    bool at_boundary() const { return salt_seen_ && !pending_; }

private:
    AeadCipher cipher_;
    std::vector<std::uint8_t> master_key_;
    bool salt_seen_ = false;
    std::optional<std::size_t> pending_; ///< payload length of an opened length block
    std::optional<ShadowsocksError> error_;
};

} // namespace core
