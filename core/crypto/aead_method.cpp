#include "crypto/aead_method.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace core {

const AeadMethod *AeadMethod::find(std::string_view name) {
    static const std::array<AeadMethod, 3> methods{{
        {"aes-128-gcm", 16, 16, &EVP_aes_128_gcm},
        {"aes-256-gcm", 32, 32, &EVP_aes_256_gcm},
        {"chacha20-ietf-poly1305", 32, 32, &EVP_chacha20_poly1305},
    }};
    auto same = [](std::string_view a, std::string_view b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                   return std::tolower(static_cast<unsigned char>(x)) == y;
               });
    };
    // "chacha20-poly1305" is the name some subscriptions use for the IETF variant.
    if (same(name, "chacha20-poly1305"))
        return &methods[2];
    for (const auto &m : methods)
        if (same(name, m.name))
            return &m;
    return nullptr;
}

} // namespace core
