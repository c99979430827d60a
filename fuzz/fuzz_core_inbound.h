#pragma once
// A core started once per fuzzing process with a mixed port whose only rule is REJECT, and a
// way to throw raw bytes at that port: what the SOCKS and HTTP-proxy request parsers see.
#include <sys/socket.h>
#include <sys/time.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "api/controller.h"
#include "service/core_service.h"

namespace fuzz_core {

inline std::uint16_t mixed_port() {
    static std::uint16_t port = [] {
        namespace fs = std::filesystem;
        auto dir = fs::temp_directory_path() / ("fuzz-core-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        // A free port: bind to 0, read it, release it.
        core::asio::io_context io;
        core::tcp::acceptor probe(io, core::tcp::endpoint(core::asio::ip::make_address("127.0.0.1"), 0));
        std::uint16_t p = probe.local_endpoint().port();
        probe.close();
        std::ofstream(dir / "config.yaml")
            << "mixed-port: " << p << "\nlog-level: silent\nrules: [\"MATCH,REJECT\"]\n";
        core::CoreOptions o;
        o.work_dir = dir;
        o.config_file = "config.yaml";
        o.log_file = "core.log";
        o.api_listen = "127.0.0.1:0";
        static auto service = std::make_unique<core::CoreService>(o);
        service->start(core::Controller::make);
        return p;
    }();
    return port;
}

/// Sends `data`, half-closes, and reads until the core closes (bounded by a 2 s timeout, which
/// libFuzzer's own -timeout would turn into a reported hang if the core never answered).
inline void send_to_core(const std::uint8_t *data, std::size_t size) {
    core::asio::io_context io;
    core::tcp::socket s(io);
    core::error_code ec;
    // Over a thousand connections a second use up the loopback's free client ports now and
    // then (each closed one waits a while before its port is free again): a failed connect is
    // tried again, and only a core that stops accepting for a whole second counts as failed.
    for (int attempt = 0;; ++attempt) {
        s.connect(core::tcp::endpoint(core::asio::ip::make_address("127.0.0.1"), mixed_port()),
                  ec);
        if (!ec)
            break;
        if (attempt == 50) {
            std::fprintf(stderr, "the core stopped accepting: %s\n", ec.message().c_str());
            std::abort();
        }
        s.close(ec);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    timeval tv{2, 0};
    setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(s.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    core::asio::write(s, core::asio::buffer(data, size), ec);
    s.shutdown(core::tcp::socket::shutdown_send, ec);
    char buf[4096];
    while (!ec)
        s.read_some(core::asio::buffer(buf), ec);
}

} // namespace fuzz_core
