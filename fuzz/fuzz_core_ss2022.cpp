// What a Shadowsocks 2022 server sends, forged: any bytes as a TCP response stream (after the
// request's salt), fed in pieces, and as a UDP answer. Neither may crash, overrun, or yield a
// single byte: without the key no header or tag can verify.
#include <cstring>
#include <vector>

#include "outbound/shadowsocks_2022_packet_conn.h"
#include "outbound/shadowsocks_decoder.h"

namespace {
const char *const kMethods[] = {"2022-blake3-aes-128-gcm", "2022-blake3-aes-256-gcm",
                                "2022-blake3-chacha20-poly1305"};

void forged_stream(const core::AeadMethod &m, const std::vector<std::uint8_t> &key,
                   const std::uint8_t *data, std::size_t size, std::size_t piece) {
    core::ShadowsocksDecoder dec(m, key);
    const std::vector<std::uint8_t> request_salt(m.salt_size, 0x11);
    dec.expect_request_salt(request_salt);
    std::vector<std::uint8_t> pending, out(dec.max_payload());
    for (std::size_t i = 0; i < size && !dec.error(); i += piece) {
        pending.insert(pending.end(), data + i, data + std::min(size, i + piece));
        auto r = dec.decode(pending.data(), pending.size(), out.data(), out.size());
        if (r.consumed > pending.size() || r.produced != 0)
            __builtin_trap();
        pending.erase(pending.begin(), pending.begin() + r.consumed);
    }
}

void forged_packet(const core::AeadMethod &m, const std::vector<std::uint8_t> &key,
                   const std::uint8_t *data, std::size_t size) {
    static core::asio::io_context io;
    core::Shadowsocks2022PacketConn conn(core::asio::ip::udp::socket(io), m, key);
    std::vector<std::uint8_t> packet(data, data + size);
    core::SocksAddress from;
    std::size_t payload = 0;
    if (conn.open_packet(packet.data(), packet.size(), from, payload))
        __builtin_trap();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 2)
        return 0;
    const auto &m = *core::AeadMethod::find(kMethods[data[0] % 3]);
    const std::size_t piece = 1 + data[1] * 67;
    const std::vector<std::uint8_t> key(m.key_size, 0x42);
    data += 2;
    size -= 2;
    forged_stream(m, key, data, size, piece);
    forged_packet(m, key, data, size);
    return 0;
}
