// What a VLESS server sends first, forged: any bytes as the response, fed to the header parser
// in pieces whose sizes come from the input. The parser may never claim more than it was
// given, and once done it must leave the rest alone; the header it accepts is version 0 with
// at most 255 bytes of addons.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "outbound/vless_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 1)
        return 0;
    const std::size_t piece = 1 + data[0] % 16;
    ++data;
    --size;
    core::VlessResponseParser parser;
    std::size_t header = 0;
    for (std::size_t i = 0; i < size; i += piece) {
        const std::size_t n = std::min(piece, size - i);
        core::error_code ec;
        const std::size_t used = parser.feed(data + i, n, ec);
        if (used > n)
            __builtin_trap();
        header += used;
        if (ec) {
            if (data[0] == 0)
                __builtin_trap(); // only a wrong version is refused
            return 0;
        }
        if (parser.done())
            break;
    }
    if (parser.done() && (data[0] != 0 || header != 2u + data[1]))
        __builtin_trap();
    return 0;
}
