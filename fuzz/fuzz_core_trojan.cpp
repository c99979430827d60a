// What a Trojan server sends back on a UDP session, forged: any bytes as a frame header, read
// as the session reads it (as far as the bytes so far tell the size), then decoded. Neither
// step may read past what it was given; a header that decodes must encode back to the same
// length it was given and fit the encoder's room.
#include <cstddef>
#include <cstdint>

#include "outbound/trojan_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::size_t have = 0;
    core::error_code ec;
    while (true) {
        std::size_t need = core::trojan_udp_header_size(data, have, ec);
        if (ec)
            return 0;
        if (need > core::kTrojanUdpHeaderMax)
            __builtin_trap();
        if (need <= have)
            break;
        if (need > size)
            return 0; // the stream ends inside the header
        have = need;
    }
    auto header = core::decode_trojan_udp_header(data, have, ec);
    if (ec)
        return 0;
    if (header.length != (data[have - 4] << 8 | data[have - 3]))
        __builtin_trap();
    std::uint8_t again[core::kTrojanUdpHeaderMax];
    if (core::encode_trojan_udp_header(header.address, header.length, again) > sizeof again)
        __builtin_trap();
    return 0;
}
