#include "common/utf8.h"

namespace core {

std::size_t utf8_sequence(std::string_view s) {
    if (s.empty())
        return 0;
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char b = byte(0);
    if (b < 0x80)
        return 1;
    std::size_t len = b >= 0xC2 && b <= 0xDF   ? 2
                      : b >= 0xE0 && b <= 0xEF ? 3
                      : b >= 0xF0 && b <= 0xF4 ? 4
                                               : 0;
    if (len == 0 || s.size() < len)
        return 0;
    // The second byte's range excludes overlong forms, surrogates and code points past U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b == 0xE0)
        lo = 0xA0;
    else if (b == 0xED)
        hi = 0x9F;
    else if (b == 0xF0)
        lo = 0x90;
    else if (b == 0xF4)
        hi = 0x8F;
    if (byte(1) < lo || byte(1) > hi)
        return 0;
    for (std::size_t i = 2; i < len; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xBF)
            return 0;
    return len;
}

bool printable_utf8(std::string_view s) {
    while (!s.empty()) {
        auto c = static_cast<unsigned char>(s.front());
        std::size_t n = utf8_sequence(s);
        if (n == 0 || c < 0x20 || c == 0x7F)
            return false;
        s.remove_prefix(n);
    }
    return true;
}

} // namespace core
