/*
 * Serves canned HTTP replies on a loopback port from one background thread, which accepts and
 * answers one connection at a time. The test thread fills path-keyed tables (files, redirects, raw
 * replies) under the mutex while the server thread reads them; the failure status and request
 * count are atomics. Each request is answered by the first that applies: an active failure status,
 * a redirect, a raw reply, a stored file, or 404. The destructor sets the stop flag, then wakes
 * the blocked accept with a connection of its own.
 */
#include "file_origin.h"

#include <boost/asio/write.hpp>

namespace core::test {

// Port 0 lets the OS choose; the port is read before the thread starts, so url() works as soon as
// construction returns.
FileOrigin::FileOrigin() : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] {
        for (;;) {
            error_code ec;
            tcp::socket socket(io_);
            acceptor_.accept(socket, ec);
            // The destructor's wake-up connection lands here and is dropped unserved. While one
            // request is being served, the next client waits, because accept runs on this same
            // thread.
            if (ec || stopping_)
                return;
            serve(std::move(socket));
        }
    });
}

FileOrigin::~FileOrigin() {
    stopping_ = true;
    // accept() does not wake on close from another thread: connect once so it returns.
    error_code ec;
    tcp::socket poke(io_);
    poke.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_), ec);
    // The thread is joined before the acceptor closes, so it is never closed under a running
    // accept.
    thread_.join();
    acceptor_.close(ec);
}

std::string FileOrigin::url(const std::string &path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void FileOrigin::set(const std::string &path, std::string body) {
    std::lock_guard lock(mutex_);
    files_[path] = std::move(body);
}

void FileOrigin::redirect(const std::string &path, std::string location) {
    std::lock_guard lock(mutex_);
    redirects_[path] = std::move(location);
}

void FileOrigin::raw(const std::string &path, std::string bytes, bool reset) {
    std::lock_guard lock(mutex_);
    raw_[path] = {std::move(bytes), reset};
}

void FileOrigin::serve(tcp::socket socket) {
    std::string request;
    char buf[4096];
    error_code ec;
    // Reads until the head ends or 64 KiB arrive; any request body is ignored.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        auto n = socket.read_some(asio::buffer(buf), ec);
        if (ec)
            return;
        request.append(buf, n);
    }
    ++requests_;
    {
        std::lock_guard lock(mutex_);
        // Without a terminator, find gives npos and npos + 4 wraps to 3, so only the first three
        // bytes are kept.
        last_request_ = request.substr(0, request.find("\r\n\r\n") + 4);
    }
    auto first_space = request.find(' ');
    auto second_space = request.find(' ', first_space + 1);
    // The path is the text between the first two spaces: "GET /a?x HTTP/1.1" gives "/a?x", so a
    // query string is part of the lookup key.
    std::string path = request.substr(first_space + 1, second_space - first_space - 1);
    // Read once, so the whole reply uses a single value; a nonzero status skips redirects, raw
    // replies and files and is sent with an empty chunked body.
    int status = fail_status_;
    std::string body;
    {
        std::lock_guard lock(mutex_);
        if (auto r = redirects_.find(path); status == 0 && r != redirects_.end()) {
            std::string answer = "HTTP/1.1 302 Found\r\nLocation: " + r->second +
                                 "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            asio::write(socket, asio::buffer(answer), ec);
            return;
        }
        if (auto r = raw_.find(path); status == 0 && r != raw_.end()) {
            asio::write(socket, asio::buffer(r->second.first), ec);
            if (r->second.second) {
                // Closed here: Asio's destructor turns a zero linger off again.
                socket.set_option(asio::socket_base::linger(true, 0), ec);
                socket.close(ec);
            } else {
                socket.shutdown(tcp::socket::shutdown_both, ec);
            }
            return;
        }
    }
    if (status == 0) {
        std::lock_guard lock(mutex_);
        auto it = files_.find(path);
        status = it == files_.end() ? 404 : 200;
        if (it != files_.end())
            body = it->second;
    }
    // Chunked, so the client's chunked reader is exercised too.
    std::string answer = "HTTP/1.1 " + std::to_string(status) +
                         " X\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
    // Chunk sizes are hex: a 2500-byte body goes out as chunks of 3e8, 3e8 and 1f4 bytes, then the
    // zero chunk.
    for (std::size_t i = 0; i < body.size(); i += 1000) {
        auto part = body.substr(i, 1000);
        char size[16];
        std::snprintf(size, sizeof size, "%zx\r\n", part.size());
        answer += size + part + "\r\n";
    }
    answer += "0\r\n\r\n";
    asio::write(socket, asio::buffer(answer), ec);
    socket.shutdown(tcp::socket::shutdown_both, ec);
}

} // namespace core::test
