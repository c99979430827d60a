/*
 * Seals and opens Shadowsocks AEAD datagrams for the original methods. seal_packet writes a fresh
 * random salt, derives that salt's subkey from the master key, and seals the SOCKS address and
 * data in place behind it. open_packet derives the subkey from the packet's own leading salt,
 * opens the rest in place and splits the address off the front. Both are static and take the
 * cipher as an argument, so a connection keeps one cipher for sealing and one for opening while
 * this code holds no state.
 */
#include "outbound/shadowsocks_packet_conn.h"

#include <cstring>

#include <boost/asio/ip/udp.hpp>
#include <openssl/rand.h>

#include "crypto/key_derivation.h"

namespace core {

ShadowsocksPacketConn::ShadowsocksPacketConn(asio::ip::udp::socket socket,
                                             const AeadMethod &method,
                                             std::span<const std::uint8_t> master_key)
    : SealedPacketConn(std::move(socket)), key_(master_key.begin(), master_key.end()),
      sealer_(method, true), opener_(method, false) {}

std::size_t ShadowsocksPacketConn::seal_packet(AeadCipher &cipher,
                                               std::span<const std::uint8_t> master_key,
                                               const SocksAddress &target,
                                               asio::const_buffer data, std::uint8_t *out,
                                               std::size_t capacity) {
    const auto &m = cipher.method();
    // Checked before encoding, so the address (at most max_encoded_size bytes) can be written
    // behind the salt without overrunning `out`.
    if (m.salt_size + SocksAddress::max_encoded_size > capacity)
        return 0;
    std::uint8_t *body = out + m.salt_size;
    std::size_t address = target.encode_to(body);
    std::size_t plain = address + data.size();
    if (m.salt_size + plain + AeadMethod::tag_size > capacity)
        return 0;
    // A failing random source also yields 0, the same result as a datagram that does not fit.
    if (RAND_bytes(out, static_cast<int>(m.salt_size)) != 1)
        return 0;
    // 32 bytes holds the largest subkey, that of the 256-bit methods.
    std::uint8_t subkey[32];
    derive_subkey(master_key.data(), master_key.size(), out, m.salt_size, subkey, m.key_size);
    cipher.set_key(subkey);
    std::memcpy(body + address, data.data(), data.size());
    // Sealed in place: the tag lands right behind the plaintext, where the second capacity check
    // left room for it.
    cipher.seal(body, plain, body);
    return m.salt_size + plain + AeadMethod::tag_size;
}

std::optional<std::size_t> ShadowsocksPacketConn::open_packet(
    AeadCipher &cipher, std::span<const std::uint8_t> master_key, std::uint8_t *packet,
    std::size_t size, SocksAddress &from, std::size_t &payload) {
    const auto &m = cipher.method();
    // Anything shorter than salt plus tag cannot hold even an empty sealed body; this check also
    // keeps the subtractions below from wrapping.
    if (size < m.salt_size + AeadMethod::tag_size)
        return std::nullopt;
    std::uint8_t subkey[32];
    derive_subkey(master_key.data(), master_key.size(), packet, m.salt_size, subkey, m.key_size);
    cipher.set_key(subkey);
    std::uint8_t *body = packet + m.salt_size;
    std::size_t sealed = size - m.salt_size;
    if (!cipher.open(body, sealed, body))
        return std::nullopt;
    std::size_t plain = sealed - AeadMethod::tag_size;
    std::size_t used = 0;
    auto addr = SocksAddress::decode(body, plain, used);
    if (!addr)
        return std::nullopt;
    from = std::move(*addr);
    // Counted from the start of the packet: the salt plus the decoded address bytes.
    payload = m.salt_size + used;
    return plain - used;
}

} // namespace core
