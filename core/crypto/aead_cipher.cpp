#include "crypto/aead_cipher.h"

#include <algorithm>
#include <new>
#include <stdexcept>

namespace core {

AeadCipher::AeadCipher(const AeadMethod &method, bool encrypt)
    : method_(method), encrypt_(encrypt), ctx_(EVP_CIPHER_CTX_new()) {
    if (!ctx_)
        throw std::bad_alloc();
    if (EVP_CipherInit_ex(ctx_, method_.cipher(), nullptr, nullptr, nullptr, encrypt_ ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_AEAD_SET_IVLEN, AeadMethod::nonce_size, nullptr) != 1) {
        EVP_CIPHER_CTX_free(ctx_);
        throw std::runtime_error("cannot set up " + std::string(method_.name));
    }
}

AeadCipher::~AeadCipher() { EVP_CIPHER_CTX_free(ctx_); }

void AeadCipher::set_key(const std::uint8_t *key) {
    nonce_.fill(0);
    if (EVP_CipherInit_ex(ctx_, nullptr, nullptr, key, nullptr, encrypt_ ? 1 : 0) != 1)
        throw std::runtime_error("cannot set the " + std::string(method_.name) + " key");
}

void AeadCipher::set_nonce(const std::uint8_t *nonce) {
    std::copy(nonce, nonce + nonce_.size(), nonce_.begin());
}

void AeadCipher::advance_nonce() {
    for (auto &b : nonce_)
        if (++b != 0)
            break;
}

void AeadCipher::seal(const std::uint8_t *in, std::size_t size, std::uint8_t *out) {
    int len = 0;
    int fin = 0;
    if (EVP_CipherInit_ex(ctx_, nullptr, nullptr, nullptr, nonce_.data(), 1) != 1 ||
        (size > 0 && EVP_CipherUpdate(ctx_, out, &len, in, static_cast<int>(size)) != 1) ||
        EVP_CipherFinal_ex(ctx_, out + len, &fin) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_AEAD_GET_TAG, AeadMethod::tag_size, out + size) != 1)
        throw std::runtime_error(std::string(method_.name) + " encryption failed");
    advance_nonce();
}

bool AeadCipher::open(const std::uint8_t *in, std::size_t size, std::uint8_t *out) {
    if (size < AeadMethod::tag_size)
        return false;
    std::size_t body = size - AeadMethod::tag_size;
    // A null output would make OpenSSL treat the input as associated data: skip empty bodies.
    int len = 0;
    int fin = 0;
    // OpenSSL takes the expected tag through a non-const pointer but only reads it.
    auto *tag = const_cast<std::uint8_t *>(in + body);
    bool ok = EVP_CipherInit_ex(ctx_, nullptr, nullptr, nullptr, nonce_.data(), 0) == 1 &&
              (body == 0 || EVP_CipherUpdate(ctx_, out, &len, in, static_cast<int>(body)) == 1) &&
              EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_AEAD_SET_TAG, AeadMethod::tag_size, tag) == 1 &&
              EVP_CipherFinal_ex(ctx_, out + len, &fin) == 1;
    advance_nonce();
    return ok;
}

} // namespace core
