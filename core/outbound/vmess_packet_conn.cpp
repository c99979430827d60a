/*
 * Adapts a VmessStream's packet reads and writes to PacketConn for the session's single target.
 */
#include "outbound/vmess_packet_conn.h"

namespace core {

awaitable<void> VmessPacketConn::send_to(const SocksAddress &target, asio::const_buffer data,
                                         error_code &ec) {
    ec = {};
    if (target.port != target_.port || target.host != target_.host)
        co_return;
    co_await session_->write_packet(data, ec);
    // A datagram too long for one chunk reports message_size. It is cleared so the caller sees a
    // silent drop.
    if (ec == asio::error::message_size)
        ec = {}; // too long for a chunk: dropped, as a too-long datagram would be
}

awaitable<std::size_t> VmessPacketConn::receive_from(asio::mutable_buffer buffer,
                                                     SocksAddress &from, error_code &ec) {
    const std::size_t n = co_await session_->read_packet(buffer, ec);
    // from is filled only on success.
    if (!ec)
        from = target_;
    co_return n;
}

} // namespace core
