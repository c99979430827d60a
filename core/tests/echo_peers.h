#pragma once
// Echo servers (TCP and UDP) on 127.0.0.1 and blocking SOCKS5 clients that push data through
// a proxy to them.
#include <sys/socket.h>
#include <sys/time.h>

#include <array>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/udp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "common/asio.h"

namespace core::test {

/// Echoes every byte back on each accepted connection, one thread per connection.
class TcpEcho {
public:
    // Port 0 lets the kernel pick a free port, and the acceptor is listening before the thread
    // starts, so port() is usable right after construction.
    TcpEcho() : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
        thread_ = std::thread([this] {
            while (true) {
                tcp::socket s(io_);
                error_code ec;
                acceptor_.accept(s, ec);
                // stop_ is checked after accept because the destructor's poke connection is what
                // wakes it, and that socket is dropped unserved.
                if (ec || stop_)
                    return;
                workers_.emplace_back([s = std::move(s)]() mutable {
                    std::array<char, 65536> buf;
                    error_code e;
                    while (true) {
                        std::size_t n = s.read_some(asio::buffer(buf), e);
                        if (e)
                            break;
                        asio::write(s, asio::buffer(buf.data(), n), e);
                        if (e)
                            break;
                    }
                    // Half-closing the send side after the client's EOF or an error tells the
                    // client the echo is complete.
                    s.shutdown(tcp::socket::shutdown_send, e);
                });
            }
        });
    }
    ~TcpEcho() {
        stop_ = true;
        error_code ec;
        tcp::socket poke(io_);
        poke.connect(acceptor_.local_endpoint(), ec);
        thread_.join();
        // Workers are joined last, and each ends only when its client closes or errors, so a
        // client left open keeps the destructor waiting.
        for (auto &w : workers_)
            w.join();
    }
    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

private:
    asio::io_context io_;
    tcp::acceptor acceptor_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::vector<std::thread> workers_;
};

/// A SOCKS5 CONNECT through `proxy` to 127.0.0.1:port; the socket has 10 s timeouts.
inline bool socks5_connect(tcp::socket &s, std::uint16_t proxy, std::uint16_t port) {
    error_code ec;
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), proxy), ec);
    if (ec)
        return false;
    timeval tv{10, 0};
    setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(s.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    // The greeting and the CONNECT request go in one write without waiting for the method answer.
    // The port is appended high byte first, so 8080 (0x1F90) gives 0x1F then 0x90.
    std::string req = std::string("\x05\x01\x00\x05\x01\x00\x01\x7f\x00\x00\x01", 11) +
                      char(port >> 8) + char(port & 0xFF);
    asio::write(s, asio::buffer(req), ec);
    // 12 bytes is the 2-byte method answer followed by a 10-byte CONNECT reply carrying an IPv4
    // address. reply[1] is the chosen method and reply[3] the reply code, and both must be zero.
    std::array<char, 12> reply{};
    asio::read(s, asio::buffer(reply), ec);
    return !ec && reply[1] == 0 && reply[3] == 0;
}

/// Sends `data` through an echo behind `proxy` while reading it back; the bytes returned.
/// No half-close: ss-server ends both directions at the first EOF.
inline std::string echo_through(std::uint16_t proxy, std::uint16_t echo, const std::string &data) {
    asio::io_context io;
    tcp::socket s(io);
    if (!socks5_connect(s, proxy, echo))
        return {};
    // Writing on its own thread while this one reads keeps a large payload from stalling once both
    // directions' buffers fill.
    std::thread writer([&] {
        error_code ec;
        asio::write(s, asio::buffer(data), ec);
    });
    std::string got;
    std::array<char, 65536> buf;
    error_code ec;
    // Reading stops once as many bytes as were sent have arrived, or at the first error or EOF, so
    // got can be shorter than data.
    while (!ec && got.size() < data.size()) {
        std::size_t n = s.read_some(asio::buffer(buf), ec);
        got.append(buf.data(), n);
    }
    // The writer refers to s and data, so it must finish before they go out of scope.
    writer.join();
    return got;
}

/// Echoes each datagram back prefixed with "echo:", on 127.0.0.1.
class UdpEcho {
public:
    UdpEcho() : socket_(io_, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
        thread_ = std::thread([this] {
            std::array<char, 2048> buf;
            while (true) {
                asio::ip::udp::endpoint from;
                error_code ec;
                // A datagram larger than 2048 bytes is cut to that size.
                std::size_t n = socket_.receive_from(asio::buffer(buf), from, 0, ec);
                if (ec || stop_)
                    return;
                std::string reply = "echo:" + std::string(buf.data(), n);
                socket_.send_to(asio::buffer(reply), from, 0, ec);
            }
        });
    }
    ~UdpEcho() {
        stop_ = true;
        error_code ec;
        asio::ip::udp::socket poke(io_, asio::ip::udp::v4());
        poke.send_to(asio::buffer("x", 1), socket_.local_endpoint(), 0, ec);
        thread_.join();
    }
    std::uint16_t port() const { return socket_.local_endpoint().port(); }

private:
    asio::io_context io_;
    asio::ip::udp::socket socket_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

/// SOCKS5 UDP ASSOCIATE through `proxy`, one datagram to 127.0.0.1:port (or to `name`:port);
/// the answer's payload. With `late_answers`, the datagrams that follow the answer within
/// half a second are counted there.
inline std::string udp_round_trip(std::uint16_t proxy, std::uint16_t port,
                                  const std::string &payload, const std::string &name = {},
                                  int *late_answers = nullptr) {
    asio::io_context io;
    tcp::socket control(io);
    error_code ec;
    control.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), proxy), ec);
    if (ec)
        return {};
    timeval tv{3, 0};
    setsockopt(control.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string reply(2, '\0');
    asio::write(control, asio::buffer(std::string("\x05\x01\x00", 3)), ec);
    asio::read(control, asio::buffer(reply), ec);
    asio::write(control, asio::buffer(std::string("\x05\x03\x00\x01\0\0\0\0\0\0", 10)), ec);
    reply.resize(10);
    asio::read(control, asio::buffer(reply), ec);
    if (ec || reply[1] != 0 || reply[3] != 1)
        return {};
    std::uint16_t relay =
        (static_cast<unsigned char>(reply[8]) << 8) | static_cast<unsigned char>(reply[9]);
    asio::ip::udp::socket udp(io, asio::ip::udp::v4());
    setsockopt(udp.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // The name form puts a single length byte before the name, so a name must be under 256 bytes;
    // "example" gives length 7.
    std::string address = name.empty() ? std::string("\x01\x7f\0\0\x01", 5)
                                       : std::string("\x03") + char(name.size()) + name;
    // Three bytes come before the address, and the port follows it high byte first, so port 53
    // adds 0x00 0x35 before the payload.
    std::string packet =
        std::string("\0\0\0", 3) + address + char(port >> 8) + char(port & 0xFF) + payload;
    udp.send_to(asio::buffer(packet),
                asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), relay), 0, ec);
    // Plain recv: asio's blocking receive waits on past SO_RCVTIMEO.
    std::array<char, 2048> buf;
    ssize_t n = ::recv(udp.native_handle(), buf.data(), buf.size(), 0);
    // A timeout (n is -1), a reply shorter than the 10-byte IPv4 header, or another address type
    // all give an empty result, so the payload always starts at offset 10.
    if (n < 10 || buf[3] != 1)
        return {};
    if (late_answers) {
        // Each recv waits up to half a second, so counting ends once 0.5 s pass with no new
        // datagram.
        timeval half{0, 500000};
        setsockopt(udp.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &half, sizeof half);
        *late_answers = 0;
        std::array<char, 2048> late;
        while (::recv(udp.native_handle(), late.data(), late.size(), 0) >= 0)
            ++*late_answers;
    }
    return std::string(buf.data() + 10, n - 10);
}

} // namespace core::test
