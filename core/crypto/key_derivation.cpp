#include "crypto/key_derivation.h"

#include <cstring>
#include <stdexcept>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

namespace core {

std::vector<std::uint8_t> password_to_key(std::string_view password, std::size_t size) {
    std::vector<std::uint8_t> key;
    std::uint8_t block[16];
    unsigned int len = 0;
    std::vector<std::uint8_t> input;
    while (key.size() < size) {
        input.assign(key.size() >= 16 ? key.end() - 16 : key.end(), key.end());
        input.insert(input.end(), password.begin(), password.end());
        if (EVP_Digest(input.data(), input.size(), block, &len, EVP_md5(), nullptr) != 1)
            throw std::runtime_error("MD5 is not available");
        key.insert(key.end(), block, block + 16);
    }
    key.resize(size);
    return key;
}

void derive_subkey(const std::uint8_t *key, std::size_t key_size, const std::uint8_t *salt,
                   std::size_t salt_size, std::uint8_t *out, std::size_t size) {
    // The fetched algorithm is immutable and shared; each call gets its own small context.
    static EVP_KDF *hkdf = EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_HKDF, nullptr);
    if (!hkdf)
        throw std::runtime_error("HKDF is not available");
    EVP_KDF_CTX *ctx = EVP_KDF_CTX_new(hkdf);
    if (!ctx)
        throw std::runtime_error("HKDF context");
    char digest[] = "SHA1";
    char info[] = "ss-subkey";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t *>(key),
                                          key_size),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<std::uint8_t *>(salt),
                                          salt_size),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info, std::strlen(info)),
        OSSL_PARAM_construct_end(),
    };
    int ok = EVP_KDF_derive(ctx, out, size, params);
    EVP_KDF_CTX_free(ctx);
    if (ok != 1)
        throw std::runtime_error("HKDF-SHA1 failed");
}

} // namespace core
