#pragma once
#include <charconv>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>

namespace core {

/// The whole of `text` as an integer in [min, max]; nullopt for anything else: empty text,
/// spaces, a '+', trailing characters, a '-' for an unsigned type, a value out of range.
/// The one way the core reads numbers out of headers, URLs, addresses and options.
template <class T = int>
std::optional<T> parse_int(std::string_view text, T min = std::numeric_limits<T>::min(),
                           T max = std::numeric_limits<T>::max(), int base = 10) {
    T value{};
    const char *end = text.data() + text.size();
    auto [stop, err] = std::from_chars(text.data(), end, value, base);
    if (err != std::errc() || stop != end || value < min || value > max)
        return std::nullopt;
    return value;
}

/// The whole of `text` as hexadecimal digits (no "0x").
template <class T = unsigned> std::optional<T> parse_hex(std::string_view text) {
    return parse_int<T>(text, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), 16);
}

} // namespace core
