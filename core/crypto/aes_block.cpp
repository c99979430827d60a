/*
 * Wraps two OpenSSL AES-ECB contexts, one encrypting and one decrypting, both built once from the
 * same key in the constructor. Each encrypt() or decrypt() call transforms exactly one 16-byte
 * block through a shared helper. A 16-byte key selects AES-128 and a 32-byte key selects AES-256;
 * other sizes throw invalid_argument.
 */
#include "crypto/aes_block.h"

#include <new>
#include <stdexcept>

namespace core {

namespace {
EVP_CIPHER_CTX *block_context(std::span<const std::uint8_t> key, bool encrypt) {
    const EVP_CIPHER *cipher = key.size() == 16   ? EVP_aes_128_ecb()
                               : key.size() == 32 ? EVP_aes_256_ecb()
                                                  : nullptr;
    if (!cipher)
        throw std::invalid_argument("AES keys are 16 or 32 bytes");
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    if (!ctx)
        throw std::bad_alloc();
    // Padding is turned off so each update emits its whole block at once; with padding on, the
    // decrypting context would hold the block back and run() would see len 0.
    if (EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), nullptr, encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx, 0) != 1) {
        EVP_CIPHER_CTX_free(ctx);
        throw std::runtime_error("cannot set up AES");
    }
    return ctx;
}

void run(EVP_CIPHER_CTX *ctx, const std::uint8_t *in, std::uint8_t *out) {
    int len = 0;
    // Anything short of a full 16-byte result counts as failure, so callers never get a partly
    // written block.
    if (EVP_CipherUpdate(ctx, out, &len, in, AesBlock::block_size) != 1 ||
        len != AesBlock::block_size)
        throw std::runtime_error("AES block operation failed");
}
} // namespace

AesBlock::AesBlock(std::span<const std::uint8_t> key)
    : encrypt_(block_context(key, true)), decrypt_(nullptr) {
    // The destructor does not run when a constructor throws, so the already built encrypting
    // context has to be freed here before rethrowing.
    try {
        decrypt_ = block_context(key, false);
    } catch (...) {
        EVP_CIPHER_CTX_free(encrypt_);
        throw;
    }
}

AesBlock::~AesBlock() {
    EVP_CIPHER_CTX_free(encrypt_);
    EVP_CIPHER_CTX_free(decrypt_);
}

void AesBlock::encrypt(const std::uint8_t *in, std::uint8_t *out) { run(encrypt_, in, out); }
void AesBlock::decrypt(const std::uint8_t *in, std::uint8_t *out) { run(decrypt_, in, out); }

} // namespace core
