// The Shadowsocks AEAD stream decoder: any bytes as a server's answer, fed in pieces whose
// sizes come from the input; and well-formed streams built from the input must decode back.
#include <cstring>
#include <vector>

#include "crypto/key_derivation.h"
#include "outbound/shadowsocks_decoder.h"
#include "outbound/shadowsocks_encoder.h"

namespace {
void decode_in_pieces(const core::AeadMethod &m, const std::vector<std::uint8_t> &key,
                      const std::uint8_t *data, std::size_t size, std::size_t piece,
                      std::size_t out_size, std::vector<std::uint8_t> &plain) {
    core::ShadowsocksDecoder dec(m, key);
    std::vector<std::uint8_t> pending, out(out_size);
    for (std::size_t i = 0; i < size; i += piece) {
        pending.insert(pending.end(), data + i, data + std::min(size, i + piece));
        while (out_size == 0) { // opened in place
            auto r = dec.open_in_place(pending.data(), pending.size());
            if (r.consumed > pending.size() || r.plain_at + r.produced > r.consumed)
                __builtin_trap();
            plain.insert(plain.end(), pending.begin() + r.plain_at,
                         pending.begin() + r.plain_at + r.produced);
            pending.erase(pending.begin(), pending.begin() + r.consumed);
            if (r.consumed == 0 || dec.error())
                break;
        }
        while (out_size > 0) {
            auto r = dec.decode(pending.data(), pending.size(), out.data(), out.size());
            if (r.consumed > pending.size() || r.produced > out.size())
                __builtin_trap();
            pending.erase(pending.begin(), pending.begin() + r.consumed);
            plain.insert(plain.end(), out.begin(), out.begin() + r.produced);
            if (r.produced == 0 || dec.error())
                break;
        }
        if (dec.error())
            return;
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 2)
        return 0;
    static const char *names[] = {"aes-128-gcm", "aes-256-gcm", "chacha20-ietf-poly1305"};
    const auto &m = *core::AeadMethod::find(names[data[0] % 3]);
    // The high bit picks where chunks are opened: into a caller's buffer, or in place.
    const std::size_t out_size = data[0] & 0x80 ? 0 : 0x3FFF;
    std::size_t piece = 1 + data[1] * 67;
    auto key = core::password_to_key("fuzz", m.key_size);
    data += 2;
    size -= 2;

    // Hostile bytes: must never crash, overrun, or yield plaintext for a forged stream.
    std::vector<std::uint8_t> plain;
    decode_in_pieces(m, key, data, size, piece, out_size, plain);

    // Honest bytes: the input as plaintext, sealed and opened again.
    std::vector<std::uint8_t> salt(m.salt_size, 0x5a);
    core::ShadowsocksEncoder enc(m, key, salt);
    std::vector<std::uint8_t> wire(enc.max_output(size));
    wire.resize(enc.encode(data, size, wire.data()));
    std::vector<std::uint8_t> back;
    decode_in_pieces(m, key, wire.data(), wire.size(), piece, out_size, back);
    if (back.size() != size || (size && std::memcmp(back.data(), data, size) != 0))
        __builtin_trap();
    return 0;
}
