#include "outbound/trojan_packet_conn.h"

#include <algorithm>
#include <cstring>

namespace core {

awaitable<void> TrojanPacketConn::send_to(const SocksAddress &target, asio::const_buffer data,
                                          error_code &ec) {
    ec = {};
    if (data.size() > 0xFFFF)
        co_return; // no UDP datagram is that long
    frame_.resize(kTrojanUdpHeaderMax + data.size());
    std::size_t header =
        encode_trojan_udp_header(target, static_cast<std::uint16_t>(data.size()), frame_.data());
    std::memcpy(frame_.data() + header, data.data(), data.size());
    co_await session_->write(asio::buffer(frame_.data(), header + data.size()), ec);
}

awaitable<std::size_t> TrojanPacketConn::receive_from(asio::mutable_buffer buffer,
                                                      SocksAddress &from, error_code &ec) {
    // The header is read as far as it tells its own size, then decoded whole.
    std::size_t have = 0;
    while (true) {
        std::size_t need = trojan_udp_header_size(header_.data(), have, ec);
        if (ec)
            co_return 0;
        if (need <= have)
            break;
        co_await read_exact(*session_, asio::buffer(header_.data() + have, need - have), ec);
        if (ec) {
            if (ec == asio::error::eof && have > 0)
                ec = TrojanError::truncated_udp_frame;
            co_return 0;
        }
        have = need;
    }
    auto header = decode_trojan_udp_header(header_.data(), have, ec);
    if (ec)
        co_return 0;
    std::size_t kept = std::min<std::size_t>(header.length, buffer.size());
    co_await read_exact(*session_, asio::buffer(buffer.data(), kept), ec);
    std::array<std::uint8_t, 512> skip;
    for (std::size_t left = header.length - kept; left > 0 && !ec;) {
        std::size_t n = std::min(left, skip.size());
        co_await read_exact(*session_, asio::buffer(skip.data(), n), ec);
        left -= n;
    }
    if (ec == asio::error::eof)
        ec = TrojanError::truncated_udp_frame;
    if (ec)
        co_return 0;
    from = std::move(header.address);
    co_return kept;
}

} // namespace core
