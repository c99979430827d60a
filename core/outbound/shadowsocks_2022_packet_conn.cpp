#include "outbound/shadowsocks_2022_packet_conn.h"

#include <cstring>
#include <ctime>
#include <stdexcept>

#include <boost/asio/ip/udp.hpp>
#include <openssl/rand.h>

#include "crypto/hchacha20.h"
#include "crypto/key_derivation.h"
#include "outbound/shadowsocks_decoder.h"
#include "transport/wire_bytes.h"

namespace core {

namespace {
constexpr std::size_t kSeparateHeader = 16; // session ID, packet ID
constexpr std::size_t kXNonce = 24;
constexpr std::uint8_t kClientPacket = 0;
constexpr std::uint8_t kServerPacket = 1;

void random_fill(std::uint8_t *p, std::size_t n) {
    if (RAND_bytes(p, static_cast<int>(n)) != 1)
        throw std::runtime_error("no random bytes for a Shadowsocks packet");
}

/// Keys `cipher` for an XChaCha20-Poly1305 packet with this 24-byte nonce.
void key_xchacha(AeadCipher &cipher, std::span<const std::uint8_t> key,
                 const std::uint8_t *nonce) {
    std::uint8_t subkey[32];
    hchacha20(key.data(), nonce, subkey);
    cipher.set_key(subkey);
    std::uint8_t inner[AeadMethod::nonce_size] = {};
    std::memcpy(inner + 4, nonce + 16, 8);
    cipher.set_nonce(inner);
}
} // namespace

bool Shadowsocks2022PacketConn::ReplayWindow::fresh(std::uint64_t id) const {
    if (!any || id > highest)
        return true;
    std::uint64_t back = highest - id;
    return back < width && !(seen >> back & 1);
}

void Shadowsocks2022PacketConn::ReplayWindow::mark(std::uint64_t id) {
    if (!any) {
        any = true;
        highest = id;
        seen = 1;
    } else if (id > highest) {
        std::uint64_t shift = id - highest;
        seen = shift >= width ? 1 : (seen << shift) | 1;
        highest = id;
    } else {
        seen |= std::uint64_t(1) << (highest - id);
    }
}

Shadowsocks2022PacketConn::Shadowsocks2022PacketConn(asio::ip::udp::socket socket,
                                                     const AeadMethod &method,
                                                     std::span<const std::uint8_t> key)
    : SealedPacketConn(std::move(socket)), method_(method), key_(key.begin(), key.end()),
      sealer_(method, true), chacha_opener_(method, false) {
    random_fill(session_id_.data(), session_id_.size());
    if (method.is_aes()) {
        header_cipher_ = std::make_unique<AesBlock>(key_);
        std::uint8_t subkey[32];
        derive_session_key(method, key_, session_id_, subkey);
        sealer_.set_key(subkey);
    }
}

std::size_t Shadowsocks2022PacketConn::seal_packet(const SocksAddress &target,
                                                   asio::const_buffer data, std::uint8_t *out,
                                                   std::size_t capacity) {
    const std::size_t lead = aes() ? kSeparateHeader : kXNonce + kSeparateHeader;
    const std::size_t header = 1 + 8 + 2; // type, timestamp, padding length
    if (lead + header + SocksAddress::max_encoded_size + data.size() + AeadMethod::tag_size >
        capacity)
        return 0;
    std::uint8_t ids[kSeparateHeader];
    std::memcpy(ids, session_id_.data(), 8);
    store_be64(ids + 8, packet_id_++);

    std::uint8_t *body = out + (aes() ? kSeparateHeader : kXNonce);
    std::uint8_t *p = body;
    if (!aes()) {
        std::memcpy(p, ids, sizeof ids);
        p += sizeof ids;
    }
    *p++ = kClientPacket;
    store_be64(p, static_cast<std::uint64_t>(std::time(nullptr)));
    p += 8;
    *p++ = 0; // no padding
    *p++ = 0;
    p += target.encode_to(p);
    std::memcpy(p, data.data(), data.size());
    p += data.size();
    const auto plain = static_cast<std::size_t>(p - body);

    if (aes()) {
        sealer_.set_nonce(ids + 4);
        sealer_.seal(body, plain, body);
        header_cipher_->encrypt(ids, out);
    } else {
        random_fill(out, kXNonce);
        key_xchacha(sealer_, key_, out);
        sealer_.seal(body, plain, body);
    }
    return static_cast<std::size_t>(body - out) + plain + AeadMethod::tag_size;
}

Shadowsocks2022PacketConn::ServerSession *
Shadowsocks2022PacketConn::known_session(const std::uint8_t *id) {
    for (auto &s : servers_)
        if ((s.opener || !aes()) && s.window.any && std::memcmp(s.id.data(), id, 8) == 0)
            return &s;
    return nullptr;
}

std::optional<std::size_t> Shadowsocks2022PacketConn::open_body(AeadCipher &opener,
                                                               std::uint8_t *body,
                                                               std::size_t sealed,
                                                               SocksAddress &from,
                                                               std::size_t &payload) {
    if (sealed < AeadMethod::tag_size || !opener.open(body, sealed, body))
        return std::nullopt;
    const std::size_t plain = sealed - AeadMethod::tag_size;
    std::size_t at = aes() ? 0 : kSeparateHeader;
    if (plain < at + 1 + 8 + 8 + 2 || body[at] != kServerPacket)
        return std::nullopt;
    if (!ShadowsocksDecoder::timely(load_be64(body + at + 1)))
        return std::nullopt;
    if (std::memcmp(body + at + 9, session_id_.data(), 8) != 0)
        return std::nullopt; // an answer to another client session
    at += 1 + 8 + 8;
    const std::size_t padding = (std::size_t(body[at]) << 8) | body[at + 1];
    at += 2;
    if (plain - at < padding)
        return std::nullopt;
    at += padding;
    std::size_t used = 0;
    auto addr = SocksAddress::decode(body + at, plain - at, used);
    if (!addr)
        return std::nullopt;
    from = std::move(*addr);
    payload = at + used;
    return plain - at - used;
}

std::optional<std::size_t> Shadowsocks2022PacketConn::open_packet(std::uint8_t *packet,
                                                                 std::size_t size,
                                                                 SocksAddress &from,
                                                                 std::size_t &payload) {
    std::uint8_t ids[kSeparateHeader];
    std::uint8_t *body;
    std::size_t sealed;
    AeadCipher *opener;
    ServerSession fresh_session;
    ServerSession *session;
    if (aes()) {
        if (size < kSeparateHeader + AeadMethod::tag_size)
            return std::nullopt;
        header_cipher_->decrypt(packet, ids);
        session = known_session(ids);
        if (!session) {
            std::uint8_t subkey[32];
            derive_session_key(method_, key_, {ids, 8}, subkey);
            fresh_session.opener = std::make_unique<AeadCipher>(method_, false);
            fresh_session.opener->set_key(subkey);
        }
        opener = session ? session->opener.get() : fresh_session.opener.get();
        opener->set_nonce(ids + 4);
        body = packet + kSeparateHeader;
        sealed = size - kSeparateHeader;
    } else {
        if (size < kXNonce + kSeparateHeader + AeadMethod::tag_size)
            return std::nullopt;
        key_xchacha(chacha_opener_, key_, packet);
        opener = &chacha_opener_;
        body = packet + kXNonce;
        sealed = size - kXNonce;
        session = nullptr; // the IDs are inside the sealed body
    }
    // AES: the packet ID can be checked before the body is opened.
    if (session && !session->window.fresh(load_be64(ids + 8)))
        return std::nullopt;
    auto n = open_body(*opener, body, sealed, from, payload);
    if (!n)
        return std::nullopt;
    if (!aes()) {
        std::memcpy(ids, body, sizeof ids);
        session = known_session(ids);
        if (session && !session->window.fresh(load_be64(ids + 8)))
            return std::nullopt;
    }
    if (!session) {
        // A new server session (the server restarted, or this is its first answer): it
        // replaces the older of the two.
        current_server_ = servers_[current_server_].window.any ? 1 - current_server_
                                                               : current_server_;
        session = &servers_[current_server_];
        *session = std::move(fresh_session);
        std::memcpy(session->id.data(), ids, 8);
    }
    session->window.mark(load_be64(ids + 8));
    payload += static_cast<std::size_t>(body - packet);
    return n;
}

} // namespace core
