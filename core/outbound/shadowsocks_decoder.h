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
/// without doing any I/O: the caller feeds what arrived and gets the plaintext. A 2022 stream
/// has a sealed response header after the salt, which carries the first chunk's length.
class ShadowsocksDecoder {
public:
    /// Seconds a 2022 response header's time may differ from ours.
    static constexpr std::int64_t max_clock_skew = 30;
    /// True when a 2022 header's time `sent` (seconds since the epoch) is close enough to ours.
    static bool timely(std::uint64_t sent);

    ShadowsocksDecoder(const AeadMethod &method, std::span<const std::uint8_t> master_key);

    /// The largest payload of a chunk this stream may carry.
    std::size_t max_payload() const { return cipher_.method().max_payload(); }
    /// The salt of the request this stream answers: a 2022 response header must name it.
    void expect_request_salt(std::span<const std::uint8_t> salt);

    struct Result {
        std::size_t consumed = 0; ///< bytes of `in` used
        std::size_t produced = 0; ///< plaintext bytes written to `out`
    };
    /// Opens every complete chunk of `in` whose payload fits in `out`. An `out` of at least
    /// max_payload() bytes always makes progress when a whole chunk is there. After a failure
    /// (see error()) it consumes nothing more.
    Result decode(const std::uint8_t *in, std::size_t size, std::uint8_t *out,
                  std::size_t capacity);

    struct InPlace {
        std::size_t consumed = 0; ///< bytes of `in` used
        std::size_t plain_at = 0; ///< where in `in` the opened payload starts
        std::size_t produced = 0; ///< its size; 0 when no whole chunk is there yet
    };
    /// Opens the first complete chunk of `in` where it lies, for callers that take less than
    /// a chunk at a time: they read its payload from `in` instead of from a buffer of their
    /// own. After a failure (see error()) it consumes nothing more.
    InPlace open_in_place(std::uint8_t *in, std::size_t size);

    /// Set once the stream proved corrupt or forged; final.
    std::optional<ShadowsocksError> error() const { return error_; }
    /// True until the salt has been read.
    bool before_salt() const { return !salt_seen_; }
    /// True when the stream may end here: no chunk is half-read (bytes the caller still
    /// holds aside).
    bool at_boundary() const { return salt_seen_ && !header_due_ && !pending_; }

private:
    /// Opens a 2022 response header at `in` (whole); sets pending_ or error_.
    void open_header(const std::uint8_t *in);
    /// Reads the salt and a 2022 response header at the start of the stream. False while they
    /// are incomplete or after a failure.
    bool read_prefix(const std::uint8_t *in, std::size_t size, std::size_t &consumed);
    /// Opens the length block of the next chunk at `in + consumed` (once) and gives the
    /// payload's length when the sealed payload is there whole.
    std::optional<std::size_t> next_payload(const std::uint8_t *in, std::size_t size,
                                            std::size_t &consumed);

    AeadCipher cipher_;
    std::vector<std::uint8_t> master_key_;
    std::vector<std::uint8_t> request_salt_;
    bool salt_seen_ = false;
    bool header_due_;
    std::optional<std::size_t> pending_; ///< payload length of an opened length block
    std::optional<ShadowsocksError> error_;
};

} // namespace core
