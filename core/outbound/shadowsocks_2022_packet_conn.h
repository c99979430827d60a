#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <boost/asio/ip/udp.hpp>

#include "crypto/aead_cipher.h"
#include "crypto/aes_block.h"
#include "outbound/sealed_packet_conn.h"

namespace core {

/// Shadowsocks 2022 over UDP: one client session per association, a packet counter, and the
/// server's sessions answering it.
///
/// AES methods: a 16-byte separate header (session ID, packet ID) under AES with the key,
/// then the body sealed under the session's subkey with the header's last 12 bytes as nonce.
/// ChaCha: a random 24-byte nonce, then the body with both IDs in front, sealed with
/// XChaCha20-Poly1305 under the key itself.
///
/// Answers are taken from at most two server sessions at a time (the current one and the one
/// before, so a server restart does not drop the association), each with a sliding window
/// that refuses replayed and stale packet IDs.
class Shadowsocks2022PacketConn final : public SealedPacketConn {
public:
    /// `socket` is connected to the server; `key` is the user's key (the password).
    Shadowsocks2022PacketConn(asio::ip::udp::socket socket, const AeadMethod &method,
                              std::span<const std::uint8_t> key);

    /// Seals one client datagram into `out`; returns its size, or 0 when it would not fit.
    std::size_t seal_packet(const SocksAddress &target, asio::const_buffer data,
                            std::uint8_t *out, std::size_t capacity);
    /// Opens one server datagram in place: the payload starts at `payload` and has the returned
    /// size. nullopt when it is forged, replayed, stale, for another session or malformed.
    std::optional<std::size_t> open_packet(std::uint8_t *packet, std::size_t size,
                                           SocksAddress &from, std::size_t &payload);

private:
    std::size_t seal_datagram(const SocksAddress &target, asio::const_buffer data,
                              std::uint8_t *out, std::size_t capacity) override {
        return seal_packet(target, data, out, capacity);
    }
    std::optional<std::size_t> open_datagram(std::uint8_t *packet, std::size_t size,
                                             SocksAddress &from, std::size_t &payload) override {
        return open_packet(packet, size, from, payload);
    }

    /// Packet IDs seen from one server session.
    struct ReplayWindow {
        static constexpr std::uint64_t width = 64;
        std::uint64_t highest = 0;
        std::uint64_t seen = 0; ///< bit i: highest - i was seen
        bool any = false;
        bool fresh(std::uint64_t id) const;
        void mark(std::uint64_t id);
    };
    struct ServerSession {
        std::array<std::uint8_t, 8> id{};
        std::unique_ptr<AeadCipher> opener; ///< AES: keyed with the session's subkey
        ReplayWindow window;
    };

    bool aes() const { return header_cipher_ != nullptr; }
    /// The known server session with this ID, or nullptr.
    ServerSession *known_session(const std::uint8_t *id);
    /// Opens a body (in place) and checks its header; the payload offset within the body and
    /// size on success.
    std::optional<std::size_t> open_body(AeadCipher &opener, std::uint8_t *body,
                                         std::size_t sealed, SocksAddress &from,
                                         std::size_t &payload);

    const AeadMethod &method_;
    std::vector<std::uint8_t> key_;
    std::unique_ptr<AesBlock> header_cipher_;
    AeadCipher sealer_;
    AeadCipher chacha_opener_; ///< ChaCha: re-keyed per packet from its nonce
    std::array<std::uint8_t, 8> session_id_{};
    std::uint64_t packet_id_ = 0;
    std::array<ServerSession, 2> servers_;
    std::size_t current_server_ = 0;
};

} // namespace core
