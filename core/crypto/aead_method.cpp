/*
 * Holds the fixed table of supported methods and the two ways of using it. find() matches a name
 * case-insensitively against the table, with one extra alias, and returns a pointer into the
 * table. cipher() relies on that: it works out its index from the entry's address in kMethods. On
 * its first call it fetches OpenSSL implementations for all six entries at once.
 */
#include "crypto/aead_method.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <stdexcept>
#include <string>

namespace core {

namespace {
// Order is load-bearing: find() returns index 2 for the "chacha20-poly1305" alias, and cipher()
// maps each entry to its fetched implementation by position.
const std::array<AeadMethod, 6> kMethods{{
    {"aes-128-gcm", 16, 16, "AES-128-GCM"},
    {"aes-256-gcm", 32, 32, "AES-256-GCM"},
    {"chacha20-ietf-poly1305", 32, 32, "ChaCha20-Poly1305"},
    {"2022-blake3-aes-128-gcm", 16, 16, "AES-128-GCM", true},
    {"2022-blake3-aes-256-gcm", 32, 32, "AES-256-GCM", true},
    {"2022-blake3-chacha20-poly1305", 32, 32, "ChaCha20-Poly1305", true},
}};
} // namespace

const EVP_CIPHER *AeadMethod::cipher() const {
    // A function-local static, so the fetch runs once even with concurrent first callers. A failed
    // fetch stays nullptr, and every later call for that method throws.
    static const auto fetched = [] {
        std::array<const EVP_CIPHER *, kMethods.size()> all{};
        for (std::size_t i = 0; i < kMethods.size(); ++i)
            all[i] = EVP_CIPHER_fetch(nullptr, kMethods[i].openssl_name, nullptr);
        return all;
    }();
    // Every method is one of kMethods: find() is the only way to get one.
    const EVP_CIPHER *c = fetched[static_cast<std::size_t>(this - kMethods.data())];
    if (!c)
        throw std::runtime_error(std::string(name) + " is not available in OpenSSL");
    return c;
}

const AeadMethod *AeadMethod::find(std::string_view name) {
    auto same = [](std::string_view a, std::string_view b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                   // Only the input is lowercased; the table names are already lowercase, so
                   // "AES-128-GCM" matches "aes-128-gcm".
                   return std::tolower(static_cast<unsigned char>(x)) == y;
               });
    };
    // "chacha20-poly1305" is the name some subscriptions use for the IETF variant.
    if (same(name, "chacha20-poly1305"))
        return &kMethods[2];
    for (const auto &m : kMethods)
        if (same(name, m.name))
            return &m;
    // Unknown names give nullptr rather than throwing.
    return nullptr;
}

} // namespace core
