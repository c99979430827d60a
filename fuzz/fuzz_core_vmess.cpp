// The VMess response parser: any bytes as a server's answer (header, then chunks), fed in
// pieces whose sizes come from the input; and well-formed answers built from the input must
// decode back.
#include <cstring>
#include <vector>

#include "crypto/vmess_header.h"
#include "outbound/vmess_codec.h"

namespace {
using Bytes = std::vector<std::uint8_t>;

void decode_in_pieces(const core::VmessFraming &framing, const core::VmessBodyKeys &request,
                      const std::uint8_t *data, std::size_t size, std::size_t piece,
                      std::size_t out_size, Bytes &plain) {
    core::VmessResponseDecoder dec(framing, request, 0x42);
    Bytes pending, out(out_size);
    for (std::size_t i = 0; i < size; i += piece) {
        pending.insert(pending.end(), data + i, data + std::min(size, i + piece));
        // As the stream does: into the caller's buffer, and a chunk that does not fit (or
        // every chunk, with no buffer) in place.
        while (true) {
            std::size_t consumed = 0;
            if (out_size > 0) {
                auto r = dec.decode(pending.data(), pending.size(), out.data(), out.size());
                if (r.consumed > pending.size() || r.produced > out.size())
                    __builtin_trap();
                pending.erase(pending.begin(), pending.begin() + r.consumed);
                plain.insert(plain.end(), out.begin(), out.begin() + r.produced);
                consumed += r.consumed;
            }
            if (!dec.error() && !dec.ended()) {
                auto r = dec.open_in_place(pending.data(), pending.size());
                if (r.consumed > pending.size() || r.plain_at + r.produced > r.consumed)
                    __builtin_trap();
                plain.insert(plain.end(), pending.begin() + r.plain_at,
                             pending.begin() + r.plain_at + r.produced);
                pending.erase(pending.begin(), pending.begin() + r.consumed);
                consumed += r.consumed;
            }
            if (consumed == 0 || dec.error() || dec.ended())
                break;
        }
        if (dec.error() || dec.ended())
            return;
    }
}

/// A server's honest answer carrying `data`: the sealed header, then chunks and the end.
Bytes honest_answer(const core::VmessFraming &framing, const core::VmessBodyKeys &request,
                    const std::uint8_t *data, std::size_t size) {
    const auto response = core::vmess_response_body_keys(request);
    const auto keys = core::vmess_response_header_keys(response);
    const std::uint8_t length[2] = {0, 4};
    const std::uint8_t header[4] = {0x42, 0, 0, 0};
    Bytes wire(2 + 16 + 4 + 16);
    core::vmess_gcm_seal(keys.length_key, keys.length_nonce, {}, length, 2, wire.data());
    core::vmess_gcm_seal(keys.header_key, keys.header_nonce, {}, header, 4, wire.data() + 18);
    core::VmessChunkEncoder enc(framing, response);
    const std::size_t at = wire.size();
    wire.resize(at + enc.max_output(size) + (framing.chunked ? enc.max_output(0) : 0));
    std::size_t n = enc.encode(data, size, wire.data() + at);
    if (framing.chunked)
        n += enc.encode_chunk(nullptr, 0, wire.data() + at + n);
    wire.resize(at + n);
    return wire;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 2)
        return 0;
    static const core::VmessSecurity securities[] = {
        core::VmessSecurity::aes_128_gcm, core::VmessSecurity::chacha20_poly1305,
        core::VmessSecurity::none, core::VmessSecurity::zero};
    const auto framing = core::VmessFraming::of(securities[data[0] % 4], data[0] & 0x40);
    // The high bit picks where chunks are opened: into a caller's buffer, or in place.
    const std::size_t out_size = data[0] & 0x80 ? 0 : 1 + (data[0] >> 2) * 997;
    const std::size_t piece = 1 + data[1] * 67;
    core::VmessBodyKeys request;
    request.key.fill(0x11);
    request.iv.fill(0x22);
    data += 2;
    size -= 2;

    // Hostile bytes: must never crash or overrun.
    Bytes plain;
    decode_in_pieces(framing, request, data, size, piece, out_size, plain);

    // Honest bytes: the input as a payload, sealed and opened again.
    const Bytes wire = honest_answer(framing, request, data, size);
    Bytes back;
    decode_in_pieces(framing, request, wire.data(), wire.size(), piece, out_size, back);
    if (back.size() != size || (size && std::memcmp(back.data(), data, size) != 0))
        __builtin_trap();
    return 0;
}
