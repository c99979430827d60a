#pragma once
#include <cstddef>
#include <string_view>

namespace core {

/// The length (1 to 4) of the well-formed UTF-8 sequence `s` starts with; 0 when it starts
/// with none (a stray continuation byte, an overlong form, a surrogate, past U+10FFFF, cut off).
std::size_t utf8_sequence(std::string_view s);

/// True when `s` is well-formed UTF-8 without control characters (below 0x20, and 0x7f):
/// what a host name from a client must be before it reaches routing and the log.
bool printable_utf8(std::string_view s);

} // namespace core
