#pragma once
#include <memory>

#include "outbound/packet_conn.h"
#include "outbound/vmess_stream.h"

namespace core {

/// UDP through one VMess session to the one target it was opened for: datagrams to other
/// targets are dropped, as a UDP path that cannot reach them would.
class VmessPacketConn final : public PacketConn {
public:
    VmessPacketConn(std::unique_ptr<VmessStream> session, SocksAddress target)
        : session_(std::move(session)), target_(std::move(target)) {}

    awaitable<void> send_to(const SocksAddress &target, asio::const_buffer data,
                            error_code &ec) override;
    awaitable<std::size_t> receive_from(asio::mutable_buffer buffer, SocksAddress &from,
                                        error_code &ec) override;
    void close() override { session_->close(); }

private:
    std::unique_ptr<VmessStream> session_;
    SocksAddress target_;
};

} // namespace core
