#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "crypto/aead_cipher.h"
#include "crypto/vmess_header.h"
#include "outbound/vmess_error.h"

namespace core {

/// The body ciphers of a node's `cipher` (auto is aes-128-gcm; zero is sent as none without
/// chunks).
enum class VmessSecurity : std::uint8_t {
    aes_128_gcm = 3,
    chacha20_poly1305 = 4,
    none = 5,
    zero = 6,
};

/// How both directions of one connection's body are cut and sealed.
struct VmessFraming {
    VmessSecurity security = VmessSecurity::aes_128_gcm;
    bool chunked = true; ///< length-prefixed chunks (option S); off only for zero over TCP
    bool masking = true; ///< lengths masked by SHAKE128 of the IV (option M)
    bool padding = true; ///< up to 63 bytes of padding per chunk (option P), AEAD ciphers only

    /// What v2ray servers expect of a cipher: AEAD ciphers mask and pad, none masks only, zero
    /// is a raw stream (UDP needs chunks, so zero carries packets as none does).
    static VmessFraming of(VmessSecurity security, bool packets);
    std::uint8_t option_byte() const;
    /// The security nibble of the header (zero travels as none).
    std::uint8_t security_code() const;
    /// Bytes a chunk's seal adds to its payload.
    std::size_t tag_size() const;
};

/// What one request says: target, command and the secrets of its body.
struct VmessRequest {
    VmessFraming framing;
    bool udp = false;
    std::string host; ///< a name or a literal address
    std::uint16_t port = 0;
    VmessBodyKeys body;
    std::uint8_t response_auth = 0;

    /// Fresh random body keys and response byte.
    static VmessRequest random(VmessFraming framing, bool udp, std::string host,
                               std::uint16_t port);
    /// The plaintext header: version, IV, key, response byte, options, padding and cipher,
    /// command, port, address, random padding, FNV-1a. Throws std::runtime_error for a name
    /// longer than 255 bytes.
    std::vector<std::uint8_t> header() const;
};

/// One direction's chunk cipher: the nonce is a big-endian chunk counter in the IV's first
/// two bytes, the rest of the IV after it. `none` seals nothing.
class VmessChunkCipher {
public:
    VmessChunkCipher(VmessSecurity security, const VmessBodyKeys &keys, bool encrypt);
    std::size_t tag_size() const { return cipher_ ? AeadMethod::tag_size : 0; }
    void seal(const std::uint8_t *in, std::size_t size, std::uint8_t *out);
    [[nodiscard]] bool open(const std::uint8_t *in, std::size_t size, std::uint8_t *out);

private:
    void next_nonce();

    std::optional<AeadCipher> cipher_;
    std::array<std::uint8_t, AeadMethod::nonce_size> nonce_{};
    std::uint16_t count_ = 0;
};

/// Seals the request body into chunks: masked length, sealed payload, padding. Allocates
/// nothing per chunk.
class VmessChunkEncoder {
public:
    /// Payload per chunk: its length field (payload, tag, padding) stays within 2^14.
    static constexpr std::size_t max_payload = 16 * 1024 - 16 - 64;

    VmessChunkEncoder(const VmessFraming &framing, const VmessBodyKeys &request);

    /// No chunks at all (zero over TCP): bytes go out as they are.
    bool raw() const { return !framing_.chunked; }
    /// Largest output of `encode` for `size` bytes.
    std::size_t max_output(std::size_t size) const;
    /// Seals `size` bytes as chunks of at most max_payload into `out`; the bytes written.
    std::size_t encode(const std::uint8_t *in, std::size_t size, std::uint8_t *out);
    /// Seals one chunk of `size` ≤ max_payload bytes; an empty one ends the stream.
    std::size_t encode_chunk(const std::uint8_t *in, std::size_t size, std::uint8_t *out);

private:
    VmessFraming framing_;
    VmessChunkCipher cipher_;
    VmessShake shake_;
};

/// Opens a VMess response without doing any I/O: the sealed length and header (whose first
/// byte must be the request's response byte), then chunks (or raw bytes for zero).
class VmessResponseDecoder {
public:
    /// The longest chunk accepted (its length field), as v2ray's own reader.
    static constexpr std::size_t max_chunk = 32 * 1024 - 2;
    /// The longest response header accepted.
    static constexpr std::size_t max_header = 4096;

    VmessResponseDecoder(const VmessFraming &framing, const VmessBodyKeys &request,
                         std::uint8_t response_auth);

    struct Result {
        std::size_t consumed = 0; ///< bytes of `in` used
        std::size_t produced = 0; ///< plaintext bytes written to `out`
    };
    /// Opens every complete chunk of `in` whose payload fits in `out`. Stops at a chunk that
    /// does not fit (see open_in_place), at the end chunk and after a failure.
    Result decode(const std::uint8_t *in, std::size_t size, std::uint8_t *out,
                  std::size_t capacity);

    struct InPlace {
        std::size_t consumed = 0; ///< bytes of `in` used
        std::size_t plain_at = 0; ///< where in `in` the opened payload starts
        std::size_t produced = 0; ///< its size; 0 when no whole chunk is there yet
    };
    /// Opens the first complete chunk of `in` where it lies (one datagram of a UDP session).
    InPlace open_in_place(std::uint8_t *in, std::size_t size);

    /// Set once the response proved corrupt or forged; final.
    std::optional<VmessError> error() const { return error_; }
    /// True once the server's end chunk has been read.
    bool ended() const { return ended_; }
    /// True until the response header has been read whole.
    bool before_header() const { return !header_done_; }
    /// True when the stream may end here: no header or chunk half-read.
    bool at_boundary() const { return header_done_ && !pending_; }

private:
    /// Reads the response header at the start; false while incomplete or after a failure.
    bool read_header(const std::uint8_t *in, std::size_t size, std::size_t &consumed);
    /// Reads the next chunk's length (once) and says whether the chunk is there whole.
    bool next_chunk(const std::uint8_t *in, std::size_t size, std::size_t &consumed);

    struct Pending {
        std::size_t sealed = 0;  ///< payload and tag
        std::size_t padding = 0; ///< after them
    };

    VmessFraming framing_;
    VmessChunkCipher cipher_;
    VmessShake shake_;
    VmessResponseHeaderKeys header_keys_;
    std::uint8_t response_auth_;
    std::optional<std::size_t> header_size_; ///< of the sealed header, once its length opened
    bool header_done_ = false;
    bool ended_ = false;
    std::optional<Pending> pending_;
    std::optional<VmessError> error_;
};

} // namespace core
