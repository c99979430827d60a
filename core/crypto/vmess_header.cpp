/*
 * Seals and opens the AEAD request header of VMess and derives the response-side keys. A sealed
 * request is the 16-byte auth ID, then the 2-byte length sealed with a 16-byte tag, then the
 * 8-byte nonce, then the header sealed with its tag. The auth ID is the associated data for both
 * seals. Each seal and open gets its key and 12-byte nonce from vmess_kdf16 and vmess_kdf, using a
 * label, the auth ID and the nonce, and builds a fresh AES-128-GCM context. Response keys are the
 * first 16 bytes of SHA-256 of the request keys, then passed through labelled kdf calls.
 */
#include "crypto/vmess_header.h"

#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string_view>

#include <openssl/evp.h>

#include "crypto/aead_method.h"

namespace core {

namespace {
constexpr std::size_t kVmessTag = 16;

struct VmessCipherContextFree {
    void operator()(EVP_CIPHER_CTX *ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

std::unique_ptr<EVP_CIPHER_CTX, VmessCipherContextFree>
vmess_gcm_context(const VmessBlock &key, std::span<const std::uint8_t, 12> nonce, bool encrypt) {
    std::unique_ptr<EVP_CIPHER_CTX, VmessCipherContextFree> ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
        throw std::bad_alloc();
    const EVP_CIPHER *cipher = AeadMethod::find("aes-128-gcm")->cipher();
    if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, nullptr, nullptr, encrypt) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_IVLEN, 12, nullptr) != 1 ||
        EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data(), encrypt) != 1)
        throw std::runtime_error("cannot set up AES-128-GCM");
    return ctx;
}

std::string_view vmess_as_text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char *>(bytes.data()), bytes.size()};
}

// The first 12 of the 32 kdf bytes become the GCM nonce.
std::array<std::uint8_t, 12> vmess_nonce12(const std::array<std::uint8_t, 32> &kdf) {
    std::array<std::uint8_t, 12> out;
    std::memcpy(out.data(), kdf.data(), out.size());
    return out;
}

// The first 16 bytes of SHA-256, the size of an AES-128 key.
VmessBlock vmess_sha256_16(const VmessBlock &in) {
    std::uint8_t digest[32];
    unsigned int len = 0;
    if (EVP_Digest(in.data(), in.size(), digest, &len, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 is not available");
    VmessBlock out;
    std::memcpy(out.data(), digest, out.size());
    return out;
}

/// The keys sealing a request header's length or body, named by `key_label`/`nonce_label`.
struct VmessSealKeys {
    VmessBlock key;
    std::array<std::uint8_t, 12> nonce;
};
// The key and the nonce use different labels but the same auth ID and nonce, so the length seal
// and the header seal never share a key or nonce.
VmessSealKeys vmess_request_keys(const VmessBlock &cmd_key, std::string_view key_label,
                                 std::string_view nonce_label, const VmessBlock &auth_id,
                                 std::span<const std::uint8_t, 8> nonce) {
    return {vmess_kdf16(cmd_key, {key_label, vmess_as_text(auth_id), vmess_as_text(nonce)}),
            vmess_nonce12(
                vmess_kdf(cmd_key, {nonce_label, vmess_as_text(auth_id), vmess_as_text(nonce)}))};
}

constexpr std::string_view kLengthKey = "VMess Header AEAD Key_Length";
constexpr std::string_view kLengthNonce = "VMess Header AEAD Nonce_Length";
constexpr std::string_view kHeaderKey = "VMess Header AEAD Key";
constexpr std::string_view kHeaderNonce = "VMess Header AEAD Nonce";
} // namespace

// `out` must hold size + 16 bytes: the ciphertext, followed by the tag written directly after it.
// Empty associated data and an empty body are both allowed, and the matching update is then
// skipped.
void vmess_gcm_seal(const VmessBlock &key, std::span<const std::uint8_t, 12> nonce,
                    std::span<const std::uint8_t> aad, const std::uint8_t *in, std::size_t size,
                    std::uint8_t *out) {
    auto ctx = vmess_gcm_context(key, nonce, true);
    int len = 0;
    int fin = 0;
    if ((!aad.empty() && EVP_CipherUpdate(ctx.get(), nullptr, &len, aad.data(),
                                          static_cast<int>(aad.size())) != 1) ||
        (size > 0 && EVP_CipherUpdate(ctx.get(), out, &len, in, static_cast<int>(size)) != 1) ||
        EVP_CipherFinal_ex(ctx.get(), out + size, &fin) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, kVmessTag, out + size) != 1)
        throw std::runtime_error("AES-128-GCM encryption failed");
}

// Returns false for input shorter than a tag, and when the tag check inside EVP_CipherFinal_ex
// fails. Body bytes may already have been written to `out` by then.
bool vmess_gcm_open(const VmessBlock &key, std::span<const std::uint8_t, 12> nonce,
                    std::span<const std::uint8_t> aad, const std::uint8_t *in, std::size_t size,
                    std::uint8_t *out) {
    if (size < kVmessTag)
        return false;
    const std::size_t body = size - kVmessTag;
    auto ctx = vmess_gcm_context(key, nonce, false);
    int len = 0;
    int fin = 0;
    // The const_cast is needed only because EVP_CIPHER_CTX_ctrl takes a non-const pointer; the tag
    // is only read.
    auto *tag = const_cast<std::uint8_t *>(in + body); // read only, despite the type
    return (aad.empty() || EVP_CipherUpdate(ctx.get(), nullptr, &len, aad.data(),
                                            static_cast<int>(aad.size())) == 1) &&
           (body == 0 || EVP_CipherUpdate(ctx.get(), out, &len, in, static_cast<int>(body)) == 1) &&
           EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, kVmessTag, tag) == 1 &&
           EVP_CipherFinal_ex(ctx.get(), out + body, &fin) == 1;
}

// Returns the bytes written: 16 + 18 + 8 + header + 16. A 100-byte header gives 158. Headers over
// 65535 bytes throw, since the length field has only two bytes.
std::size_t vmess_seal_request(const VmessBlock &cmd_key, std::span<const std::uint8_t> header,
                               std::uint64_t time, std::span<const std::uint8_t, 4> auth_random,
                               std::span<const std::uint8_t, 8> nonce, std::uint8_t *out) {
    if (header.size() > 0xFFFF)
        throw std::length_error("VMess request header too long");
    const VmessBlock auth_id = vmess_auth_id(cmd_key, time, auth_random);
    std::uint8_t *p = out;
    std::memcpy(p, auth_id.data(), auth_id.size());
    p += auth_id.size();
    // The length goes big-endian: 300 is written as {0x01, 0x2C}.
    const std::uint8_t length[2] = {static_cast<std::uint8_t>(header.size() >> 8),
                                    static_cast<std::uint8_t>(header.size())};
    auto length_keys = vmess_request_keys(cmd_key, kLengthKey, kLengthNonce, auth_id, nonce);
    vmess_gcm_seal(length_keys.key, length_keys.nonce, auth_id, length, 2, p);
    p += 2 + kVmessTag;
    std::memcpy(p, nonce.data(), nonce.size());
    p += nonce.size();
    auto header_keys = vmess_request_keys(cmd_key, kHeaderKey, kHeaderNonce, auth_id, nonce);
    vmess_gcm_seal(header_keys.key, header_keys.nonce, auth_id, header.data(), header.size(), p);
    p += header.size() + kVmessTag;
    return static_cast<std::size_t>(p - out);
}

std::optional<std::vector<std::uint8_t>> vmess_open_request(const VmessBlock &cmd_key,
                                                            const std::uint8_t *in,
                                                            std::size_t size,
                                                            std::size_t &consumed) {
    // `consumed` tells the caller what happened. It stays 0 when more input is needed. It becomes
    // `size` when the auth ID or the length is rejected, so all input is dropped. It becomes the
    // whole request's length once the header length is known.
    consumed = 0;
    // 16 + 18 + 8 = 42 bytes come before the sealed header.
    constexpr std::size_t prefix = 16 + 2 + kVmessTag + 8;
    if (size < prefix)
        return std::nullopt;
    VmessBlock auth_id;
    std::memcpy(auth_id.data(), in, auth_id.size());
    std::uint64_t time = 0;
    // The 8-byte nonce follows the 34 bytes of auth ID and sealed length.
    std::span<const std::uint8_t, 8> nonce(in + 16 + 2 + kVmessTag, 8);
    auto length_keys = vmess_request_keys(cmd_key, kLengthKey, kLengthNonce, auth_id, nonce);
    std::uint8_t length[2];
    if (!vmess_open_auth_id(cmd_key, auth_id, time) ||
        !vmess_gcm_open(length_keys.key, length_keys.nonce, auth_id, in + 16, 2 + kVmessTag,
                        length)) {
        consumed = size;
        return std::nullopt;
    }
    const std::size_t header_size = std::size_t(length[0]) << 8 | length[1];
    // The header is not fully here yet, so the function returns with `consumed` still 0 and the
    // caller can retry with more data.
    if (size < prefix + header_size + kVmessTag)
        return std::nullopt;
    std::vector<std::uint8_t> header(header_size);
    auto header_keys = vmess_request_keys(cmd_key, kHeaderKey, kHeaderNonce, auth_id, nonce);
    // `consumed` is set before the header is opened, so a failed header tag still reports how far
    // the request extends.
    consumed = prefix + header_size + kVmessTag;
    if (!vmess_gcm_open(header_keys.key, header_keys.nonce, auth_id, in + prefix,
                        header_size + kVmessTag, header.data()))
        return std::nullopt;
    return header;
}

// The response body key and IV are the first 16 bytes of SHA-256 of the request's key and IV.
VmessBodyKeys vmess_response_body_keys(const VmessBodyKeys &request) {
    return {vmess_sha256_16(request.key), vmess_sha256_16(request.iv)};
}

VmessResponseHeaderKeys vmess_response_header_keys(const VmessBodyKeys &response) {
    return {vmess_kdf16(response.key, {"AEAD Resp Header Len Key"}),
            vmess_nonce12(vmess_kdf(response.iv, {"AEAD Resp Header Len IV"})),
            vmess_kdf16(response.key, {"AEAD Resp Header Key"}),
            vmess_nonce12(vmess_kdf(response.iv, {"AEAD Resp Header IV"}))};
}

} // namespace core
