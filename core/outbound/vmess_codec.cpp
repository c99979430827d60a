/*
 * Builds the VMess request header and both body directions. VmessFraming turns a cipher and the
 * TCP-or-UDP choice into option bits, and VmessRequest holds random body keys and renders the
 * plaintext header. VmessChunkEncoder seals the request body, and VmessResponseDecoder opens the
 * response header and chunks. Each direction pairs a VmessChunkCipher, whose nonce counts chunks,
 * with a SHAKE stream that yields per chunk first a padding length, then a length mask. Encoder
 * and peer must draw in that same order, or every later length decodes wrong. The decoder keeps
 * its progress between calls, and the caller must re-present bytes it did not consume.
 */
#include "outbound/vmess_codec.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "transport/wire_bytes.h"

namespace core {

namespace {
constexpr std::uint8_t kVmessOptionChunks = 0x01;
constexpr std::uint8_t kVmessOptionMasking = 0x04;
constexpr std::uint8_t kVmessOptionPadding = 0x08;
constexpr std::uint8_t kVmessCommandTcp = 0x01;
constexpr std::uint8_t kVmessCommandUdp = 0x02;
constexpr std::size_t kVmessMostPadding = 64; // padding lengths are a SHAKE value mod 64

// Any failure of RAND_bytes throws, so no request leaves with unfilled key bytes.
void vmess_random(std::uint8_t *out, std::size_t size) {
    if (RAND_bytes(out, static_cast<int>(size)) != 1)
        throw std::runtime_error("no random bytes for a VMess request");
}

/// chacha20-poly1305 bodies take a 32-byte key grown from the 16-byte one by MD5.
std::array<std::uint8_t, 32> vmess_chacha_key(const VmessBlock &key) {
    // The first half is MD5 of the 16-byte key, the second half MD5 of that first half. MD5 always
    // yields 16 bytes, so len is not needed.
    std::array<std::uint8_t, 32> out;
    unsigned int len = 0;
    if (EVP_Digest(key.data(), key.size(), out.data(), &len, EVP_md5(), nullptr) != 1 ||
        EVP_Digest(out.data(), 16, out.data() + 16, &len, EVP_md5(), nullptr) != 1)
        throw std::runtime_error("MD5 is not available");
    return out;
}
} // namespace

VmessFraming VmessFraming::of(VmessSecurity security, bool packets) {
    VmessFraming f;
    f.security = security;
    const bool aead =
        security == VmessSecurity::aes_128_gcm || security == VmessSecurity::chacha20_poly1305;
    // Packets force chunks because datagram edges need length prefixes. Example: none over TCP is
    // chunked and masked without padding, and zero over UDP is framed exactly as none.
    f.chunked = security != VmessSecurity::zero || packets;
    f.masking = f.chunked;
    f.padding = aead;
    return f;
}

std::uint8_t VmessFraming::option_byte() const {
    // Example: aes-128-gcm gives 0x01|0x04|0x08 = 0x0D, none gives 0x05, and zero over TCP gives
    // 0.
    return (chunked ? kVmessOptionChunks : 0) | (masking ? kVmessOptionMasking : 0) |
           (padding ? kVmessOptionPadding : 0);
}

std::uint8_t VmessFraming::security_code() const {
    // zero has no code of its own on the wire. Only the option byte without chunks tells it apart
    // from none.
    return static_cast<std::uint8_t>(security == VmessSecurity::zero ? VmessSecurity::none
                                                                     : security);
}

std::size_t VmessFraming::tag_size() const {
    return security == VmessSecurity::aes_128_gcm || security == VmessSecurity::chacha20_poly1305
               ? AeadMethod::tag_size
               : 0;
}

VmessRequest VmessRequest::random(VmessFraming framing, bool udp, std::string host,
                                  std::uint16_t port) {
    VmessRequest r;
    r.framing = framing;
    r.udp = udp;
    r.host = std::move(host);
    r.port = port;
    vmess_random(r.body.key.data(), r.body.key.size());
    vmess_random(r.body.iv.data(), r.body.iv.size());
    vmess_random(&r.response_auth, 1);
    return r;
}

std::vector<std::uint8_t> VmessRequest::header() const {
    // Header padding is 0 to 15 random bytes, and its length goes in the high nibble of the byte
    // carrying the security code. Example: padding 5 with aes-128-gcm gives 0x53.
    std::uint8_t padding = 0;
    vmess_random(&padding, 1);
    padding &= 0x0F;
    std::vector<std::uint8_t> h;
    h.reserve(1 + 16 + 16 + 6 + 2 + 1 + 256 + 16 + 4);
    h.push_back(1); // version
    h.insert(h.end(), body.iv.begin(), body.iv.end());
    h.insert(h.end(), body.key.begin(), body.key.end());
    h.push_back(response_auth);
    h.push_back(framing.option_byte());
    h.push_back(static_cast<std::uint8_t>(padding << 4 | framing.security_code()));
    h.push_back(0); // reserved
    h.push_back(udp ? kVmessCommandUdp : kVmessCommandTcp);
    append_be16(h, port);
    error_code ec;
    // A literal IPv4 or IPv6 address goes as type 1 or 3 with its raw bytes. Anything that does
    // not parse as an address goes as a name (type 2) behind a one-byte length, hence the 1 to 255
    // byte limit.
    auto ip = asio::ip::make_address(host, ec);
    if (!ec && ip.is_v4()) {
        h.push_back(1);
        auto b = ip.to_v4().to_bytes();
        h.insert(h.end(), b.begin(), b.end());
    } else if (!ec) {
        h.push_back(3);
        auto b = ip.to_v6().to_bytes();
        h.insert(h.end(), b.begin(), b.end());
    } else {
        if (host.empty() || host.size() > 255)
            throw std::runtime_error("the target name '" + host +
                                        "' cannot go into a VMess request");
        h.push_back(2);
        h.push_back(static_cast<std::uint8_t>(host.size()));
        h.insert(h.end(), host.begin(), host.end());
    }
    // The padding sits after the address and before the checksum, so the checksum covers it.
    const std::size_t at = h.size();
    h.resize(at + padding);
    if (padding > 0)
        vmess_random(h.data() + at, padding);
    // The FNV-1a checksum covers every header byte so far and is appended big-endian.
    const std::uint32_t check = vmess_fnv1a32(h);
    for (int shift = 24; shift >= 0; shift -= 8)
        h.push_back(static_cast<std::uint8_t>(check >> shift));
    return h;
}

VmessChunkCipher::VmessChunkCipher(VmessSecurity security, const VmessBodyKeys &keys,
                                   bool encrypt) {
    // Nonce bytes 2 onward come from the IV. Bytes 0 and 1 are overwritten by the chunk counter
    // before each seal or open.
    std::copy(keys.iv.begin() + 2, keys.iv.begin() + AeadMethod::nonce_size, nonce_.begin() + 2);
    // none and zero leave cipher_ empty, so tag_size is 0 and seal/open just copy bytes through.
    if (security == VmessSecurity::aes_128_gcm) {
        cipher_.emplace(*AeadMethod::find("aes-128-gcm"), encrypt);
        cipher_->set_key(keys.key.data());
    } else if (security == VmessSecurity::chacha20_poly1305) {
        cipher_.emplace(*AeadMethod::find("chacha20-ietf-poly1305"), encrypt);
        cipher_->set_key(vmess_chacha_key(keys.key).data());
    }
}

void VmessChunkCipher::next_nonce() {
    // The counter is stored before it is incremented: the first chunk uses prefix 0x0000, the
    // second 0x0001. Each direction has its own counter, so seal and open calls must match the
    // peer chunk for chunk.
    nonce_[0] = static_cast<std::uint8_t>(count_ >> 8);
    nonce_[1] = static_cast<std::uint8_t>(count_);
    ++count_;
    cipher_->set_nonce(nonce_.data());
}

void VmessChunkCipher::seal(const std::uint8_t *in, std::size_t size, std::uint8_t *out) {
    if (!cipher_) {
        // memmove, because open_in_place passes the same pointer as in and out.
        if (in != out && size > 0)
            std::memmove(out, in, size);
        return;
    }
    next_nonce();
    cipher_->seal(in, size, out);
}

bool VmessChunkCipher::open(const std::uint8_t *in, std::size_t size, std::uint8_t *out) {
    if (!cipher_) {
        if (in != out && size > 0)
            std::memmove(out, in, size);
        return true;
    }
    next_nonce();
    return cipher_->open(in, size, out);
}

VmessChunkEncoder::VmessChunkEncoder(const VmessFraming &framing, const VmessBodyKeys &request)
    : framing_(framing), cipher_(framing.security, request, true), shake_(request.iv) {}

std::size_t VmessChunkEncoder::max_output(std::size_t size) const {
    if (raw())
        return size;
    // Each chunk adds a 2-byte length, the tag and under 64 padding bytes. Example: 20000 bytes
    // with aes-128-gcm need 2 chunks of at most 16304, so the bound is 20000 + 2*(2+16+64) =
    // 20164. Size 0 still reserves one chunk, room for an empty end chunk.
    const std::size_t chunks = std::max<std::size_t>(1, (size + max_payload - 1) / max_payload);
    return size + chunks * (2 + cipher_.tag_size() + kVmessMostPadding);
}

std::size_t VmessChunkEncoder::encode_chunk(const std::uint8_t *in, std::size_t size,
                                            std::uint8_t *out) {
    // The padding length is drawn before the length mask, as the reader draws them.
    const std::size_t padding = framing_.padding ? shake_.next16() % kVmessMostPadding : 0;
    // Example: 100 bytes with aes-128-gcm and a drawn padding of 10 give sealed 116, a length
    // field of 126 XOR mask, and 128 bytes out. The largest field, 16304+16+63 = 16383, stays
    // below 2^14.
    const std::size_t sealed = size + cipher_.tag_size();
    const std::uint16_t mask = framing_.masking ? shake_.next16() : 0;
    store_be16(out, (sealed + padding) ^ mask);
    cipher_.seal(in, size, out + 2);
    // Padding bytes are zeros, and the reader skips them by length.
    std::memset(out + 2 + sealed, 0, padding);
    return 2 + sealed + padding;
}

std::size_t VmessChunkEncoder::encode(const std::uint8_t *in, std::size_t size,
                                      std::uint8_t *out) {
    if (raw()) {
        std::memcpy(out, in, size);
        return size;
    }
    std::uint8_t *p = out;
    // Empty input writes nothing; an end chunk comes only from calling encode_chunk with size 0.
    while (size > 0) {
        const std::size_t n = std::min(size, max_payload);
        p += encode_chunk(in, n, p);
        in += n;
        size -= n;
    }
    return static_cast<std::size_t>(p - out);
}

// Response body keys are derived from the request keys. The response SHAKE stream is seeded with
// the response IV, and the header keys come from the response body keys.
VmessResponseDecoder::VmessResponseDecoder(const VmessFraming &framing,
                                           const VmessBodyKeys &request,
                                           std::uint8_t response_auth)
    : framing_(framing), cipher_(framing.security, vmess_response_body_keys(request), false),
      shake_(vmess_response_body_keys(request).iv),
      header_keys_(vmess_response_header_keys(vmess_response_body_keys(request))),
      response_auth_(response_auth) {}

bool VmessResponseDecoder::read_header(const std::uint8_t *in, std::size_t size,
                                       std::size_t &consumed) {
    if (error_)
        return false;
    if (header_done_)
        return true;
    constexpr std::size_t tag = AeadMethod::tag_size;
    // The sealed 2-byte length is opened only once, and header_size_ keeps it for later calls.
    // Until the whole header is read, consumed stays 0, so each call must pass the response from
    // its first byte.
    if (!header_size_) {
        if (size < 2 + tag)
            return false;
        std::uint8_t length[2];
        if (!vmess_gcm_open(header_keys_.length_key, header_keys_.length_nonce, {}, in, 2 + tag,
                            length)) {
            error_ = VmessError::header_unreadable;
            return false;
        }
        header_size_ = std::size_t(length[0]) << 8 | length[1];
        // Response byte, options, command and its length; a command is a few dozen bytes.
        if (*header_size_ < 4 || *header_size_ > max_header) {
            error_ = VmessError::bad_length;
            return false;
        }
    }
    // The header plaintext is followed by its tag. Nothing is consumed until both the length and
    // the whole header are present.
    const std::size_t sealed = *header_size_ + tag;
    if (size < 2 + tag + sealed)
        return false;
    std::vector<std::uint8_t> header(*header_size_);
    if (!vmess_gcm_open(header_keys_.header_key, header_keys_.header_nonce, {}, in + 2 + tag,
                        sealed, header.data())) {
        error_ = VmessError::header_unreadable;
        return false;
    }
    // The first byte must echo this request's random response byte, which ties the response to
    // this request.
    if (header[0] != response_auth_) {
        error_ = VmessError::foreign_response;
        return false;
    }
    // A command (dynamic port) may follow; this client has no use for it.
    header_done_ = true;
    consumed += 2 + tag + sealed;
    return true;
}

bool VmessResponseDecoder::next_chunk(const std::uint8_t *in, std::size_t size,
                                      std::size_t &consumed) {
    if (!pending_) {
        if (size - consumed < 2)
            return false;
        // Padding is drawn first, then the mask, as the encoder draws them. pending_ outlives a
        // return, so a chunk whose length was read but whose body has not arrived does not draw
        // from the SHAKE stream twice.
        const std::size_t padding = framing_.padding ? shake_.next16() % kVmessMostPadding : 0;
        const std::uint16_t mask = framing_.masking ? shake_.next16() : 0;
        const std::size_t length = (std::size_t(in[consumed]) << 8 | in[consumed + 1]) ^ mask;
        // Example: a field that XORs to 126, with padding 10 and tag 16, leaves sealed 116 and
        // payload 100. Too short to hold padding plus tag, or over max_chunk, is refused.
        if (length > max_chunk || length < padding + cipher_.tag_size()) {
            error_ = VmessError::bad_length;
            return false;
        }
        consumed += 2;
        pending_ = Pending{length - padding, padding};
    }
    // A chunk is whole once its sealed bytes and padding follow the 2 length bytes already
    // consumed.
    return size - consumed >= pending_->sealed + pending_->padding;
}

VmessResponseDecoder::Result VmessResponseDecoder::decode(const std::uint8_t *in,
                                                          std::size_t size, std::uint8_t *out,
                                                          std::size_t capacity) {
    Result r;
    if (ended_ || !read_header(in, size, r.consumed))
        return r;
    if (!framing_.chunked) {
        // For zero over TCP, everything after the header is plaintext, copied as far as capacity
        // allows.
        const std::size_t n = std::min(size - r.consumed, capacity);
        std::memcpy(out, in + r.consumed, n);
        r.consumed += n;
        r.produced = n;
        return r;
    }
    const std::size_t tag = cipher_.tag_size();
    while (!ended_ && next_chunk(in, size, r.consumed)) {
        const std::size_t payload = pending_->sealed - tag;
        // A chunk holding only a tag is the end chunk: nothing after it is read.
        if (payload == 0) {
            ended_ = true;
        } else {
            // A payload that does not fit stops the loop with pending_ still set, so the next call
            // resumes at this chunk's body without rereading its length.
            if (capacity - r.produced < payload)
                break;
            // After a failed tag, error_ is set and every later call returns nothing, because
            // read_header checks error_ first.
            if (!cipher_.open(in + r.consumed, pending_->sealed, out + r.produced)) {
                error_ = VmessError::authentication_failed;
                break;
            }
            r.produced += payload;
        }
        // The padding is skipped together with the sealed body.
        r.consumed += pending_->sealed + pending_->padding;
        pending_.reset();
    }
    return r;
}

VmessResponseDecoder::InPlace VmessResponseDecoder::open_in_place(std::uint8_t *in,
                                                                  std::size_t size) {
    InPlace r;
    if (ended_ || !read_header(in, size, r.consumed))
        return r;
    if (!framing_.chunked) {
        // Without chunks, the rest of the buffer already is plaintext and stays where it is.
        r.plain_at = r.consumed;
        r.produced = size - r.consumed;
        r.consumed = size;
        return r;
    }
    while (!ended_ && next_chunk(in, size, r.consumed)) {
        const std::size_t payload = pending_->sealed - cipher_.tag_size();
        std::uint8_t *at = in + r.consumed;
        // consumed moves past the chunk and its padding before the open, so even a chunk that
        // fails is counted as used.
        r.consumed += pending_->sealed + pending_->padding;
        const std::size_t sealed = pending_->sealed;
        pending_.reset();
        if (payload == 0) {
            ended_ = true;
            break;
        }
        // Written over its ciphertext before the tag is checked; a chunk that fails the check
        // fails the stream and its bytes are never handed out.
        if (!cipher_.open(at, sealed, at)) {
            error_ = VmessError::authentication_failed;
            break;
        }
        // Only the first whole chunk is opened. The next call must pass in starting at the first
        // unconsumed byte, since read_header no longer adds to consumed.
        r.plain_at = static_cast<std::size_t>(at - in);
        r.produced = payload;
        break;
    }
    return r;
}

} // namespace core
