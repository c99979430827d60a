#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <fstream>
#include <random>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "api/controller.h"
#include "api/delay_api.h"
#include "common/ascii.h"
#include <boost/asio/detached.hpp>

// Declared so that posix_spawnp can hand the test's own environment to each child.
extern char **environ;

namespace core::test {

namespace {
/// First port the kernel hands out for outgoing connections; ports below it are never given
/// to a connecting socket, so a port found free there stays free until a peer binds it.
std::uint16_t first_ephemeral_port() {
    unsigned low = 32768;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low;
    // The clamp keeps the result at least 12000, so the range that free_port walks above 10000 is
    // never empty and never divides by zero.
    return static_cast<std::uint16_t>(std::clamp(low, 12000u, 65535u));
}
} // namespace

std::uint16_t free_port() {
    // Ports the kernel picks (bind to port 0) come from the ephemeral range: between the test
    // closing such a port and a child process binding it, any connection opened meanwhile
    // (by this test, or one running beside it) may be given it as its source port. Walk the
    // ports below that range instead, from a random start so that tests running side by side
    // seldom meet, and never hand out the same port twice in one process.
    static const std::uint16_t end = first_ephemeral_port();
    static const std::uint16_t begin = 10000;
    // Seeded randomly per process and shared across threads; each call advances it, so ports
    // repeat only after the whole range has been walked.
    static std::atomic<unsigned> next{std::random_device{}()};
    asio::io_context io;
    for (unsigned tries = 0; tries < 1000u; ++tries) {
        // With a range start of 32768 the span is 22768, so the counter wraps onto 10000..32767.
        auto port = static_cast<std::uint16_t>(begin + next++ % (end - begin));
        tcp::acceptor a(io);
        error_code ec;
        a.open(tcp::v4(), ec);
        if (!ec)
            a.bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
        // The acceptor closes at the end of each iteration, so the port is released before it is
        // returned.
        if (!ec)
            return port;
    }
    // Everything below the range is taken: fall back to one the kernel picks.
    tcp::acceptor a(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    return a.local_endpoint().port();
}

// Polls with a fresh connect every 20 ms and closes each probe at once; it returns true on the
// first accepted connection.
bool wait_for_port(std::uint16_t port, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        asio::io_context io;
        tcp::socket s(io);
        error_code ec;
        s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
        if (!ec)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TempDir::TempDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() /
            ("core-test-" + std::to_string(getpid()) + "-" + std::to_string(rd()));
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
    std::error_code ec;
    // Uses the error_code overload so that a failed removal cannot throw out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::write(const std::string &name, const std::string &text) const {
    auto p = path_ / name;
    // Truncates any existing file and writes the text bytes as given; the full path is returned
    // for use in configs.
    std::ofstream(p, std::ios::binary) << text;
    return p;
}

namespace {
// Serves requests one after another on a kept-alive connection, answering each with its own
// request target. For "GET /a HTTP/1.1" the body is "origin:/a" with Content-Length 9.
awaitable<void> origin_session(tcp::socket socket) {
    std::string buffer;
    char chunk[4096];
    while (true) {
        // Leftover bytes after a request head stay in buffer, so pipelined requests are answered
        // in order without another read.
        auto end = buffer.find("\r\n\r\n");
        if (end == std::string::npos) {
            error_code ec;
            std::size_t n = co_await socket.async_read_some(asio::buffer(chunk), ec_awaitable(ec));
            if (ec)
                co_return;
            buffer.append(chunk, n);
            continue;
        }
        std::string head = buffer.substr(0, end);
        buffer.erase(0, end + 4);
        auto sp1 = head.find(' ');
        auto sp2 = head.find(' ', sp1 + 1);
        // The target sits between the first two spaces of the request line.
        std::string path = head.substr(sp1 + 1, sp2 - sp1 - 1);
        std::string body = "origin:" + path;
        std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                            "\r\nContent-Type: text/plain\r\n\r\n" + body;
        if (head.rfind("HEAD ", 0) == 0)
            reply = "HTTP/1.1 204 No Content\r\n\r\n";
        error_code ec;
        co_await asio::async_write(socket, asio::buffer(reply), ec_awaitable(ec));
        if (ec)
            co_return;
    }
}

// Counts every accepted connection, which lets tests see whether a proxy reused a connection. It
// ends once accept fails, for example when the io_context is stopped.
awaitable<void> origin_accept(tcp::acceptor &acceptor, std::atomic<int> &connections) {
    while (true) {
        error_code ec;
        auto socket = co_await acceptor.async_accept(ec_awaitable(ec));
        if (ec)
            co_return;
        ++connections;
        asio::co_spawn(acceptor.get_executor(), origin_session(std::move(socket)), asio::detached);
    }
}
} // namespace

Origin::Origin() : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    // The port is read before the thread starts, so port_ is ready as soon as the constructor
    // returns.
    port_ = acceptor_.local_endpoint().port();
    asio::co_spawn(io_, origin_accept(acceptor_, connections_), asio::detached);
    // The pending accept gives run() work, so the thread keeps serving until the destructor stops
    // io_.
    thread_ = std::thread([this] { io_.run(); });
}

Origin::~Origin() {
    // stop() must come first; otherwise join() would wait forever on run().
    io_.stop();
    thread_.join();
}

ChildProcess::ChildProcess(const std::string &program, const std::vector<std::string> &args) {
    std::vector<char *> argv;
    // argv points into program and args, which outlive the spawn call that copies them.
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdout and stderr are sent to /dev/null so they do not mix into the test output.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0)
        pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
}

ChildProcess::~ChildProcess() {
    stop();
}

void ChildProcess::stop() {
    if (pid_ <= 0)
        return;
    // Asks politely first, then polls for up to 100 × 20 ms (about 2 s) for the child to exit
    // before escalating to SIGKILL.
    kill(pid_, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid_, SIGKILL);
    // The blocking wait reaps the killed child so it does not linger as a zombie.
    waitpid(pid_, nullptr, 0);
    // Resetting pid_ makes stop() a no-op on later calls, including the one from the destructor.
    pid_ = -1;
}

namespace {
std::vector<std::string> ss2022_arguments(const std::string &method, std::uint16_t port,
                                          const std::string &key,
                                          const std::vector<std::string> &options) {
    // CORE_TEST_DATA is concatenated with the script name at compile time; method, port and key
    // follow as positional arguments, then any extra options.
    std::vector<std::string> args = {CORE_TEST_DATA "/ss2022_server.py", method,
                                     std::to_string(port), key};
    args.insert(args.end(), options.begin(), options.end());
    return args;
}
} // namespace

// process is built from port, so port has to be declared before process in the class for the child
// to receive the chosen value.
Ss2022Server::Ss2022Server(const std::string &method, const std::string &key,
                           const std::vector<std::string> &options)
    : port(free_port()), process("/usr/bin/python3", ss2022_arguments(method, port, key, options)) {
}

bool have_ss2022_server() {
    // Computed once per process: it needs b3sum on PATH and a python3 that can import both crypto
    // modules the server script uses.
    static const bool present =
        have_program("b3sum") &&
        std::system("/usr/bin/python3 -c 'import cryptography.hazmat, nacl.bindings' "
                    ">/dev/null 2>&1") == 0;
    return present;
}

std::optional<std::string> lan_ipv4_address() {
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return std::nullopt;
    std::optional<std::string> out;
    // Takes the first non-loopback IPv4 address in the interface list; the loop ends as soon as
    // one is found, and nullopt is returned when there is none.
    for (auto *i = list; i && !out; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET)
            continue;
        auto *in = reinterpret_cast<sockaddr_in *>(i->ifa_addr);
        // The kernel stores the address in network byte order, while address_v4 expects a
        // host-order integer.
        asio::ip::address_v4 a(ntohl(in->sin_addr.s_addr));
        if (!a.is_loopback())
            out = a.to_string();
    }
    freeifaddrs(list);
    return out;
}

// Checks each PATH entry for an executable file, falling back to /usr/bin:/bin when PATH is unset.
// With "/usr/bin:/bin" it tries "/usr/bin/x" and then "/bin/x".
bool have_program(const std::string &program) {
    const char *path = std::getenv("PATH");
    std::string p = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    // Using <= lets a trailing colon produce an empty entry, which then checks "/" + program.
    while (start <= p.size()) {
        auto colon = p.find(':', start);
        std::string dir = p.substr(start, colon - start);
        if (access((dir + "/" + program).c_str(), X_OK) == 0)
            return true;
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
    return false;
}

namespace {
/// Blocking receive that honours SO_RCVTIMEO: Asio's synchronous reads wait without a bound
/// once the socket reports EAGAIN. Returns 0 on close, timeout or error, setting `ec`.
std::size_t recv_some(tcp::socket &socket, void *data, std::size_t size, error_code &ec) {
    ssize_t n = ::recv(socket.native_handle(), data, size, 0);
    if (n > 0) {
        ec = {};
        return static_cast<std::size_t>(n);
    }
    ec =
        n == 0 ? error_code(asio::error::eof) : error_code(errno, boost::system::system_category());
    return 0;
}

/// A blocking socket with 5-second send and receive timeouts.
struct Client {
    asio::io_context io;
    tcp::socket socket{io};
    bool ok = false;

    // ok records whether the connect succeeded; the timeouts are set only on a live socket.
    explicit Client(std::uint16_t port) {
        error_code ec;
        socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
        ok = !ec;
        if (ok) {
            timeval tv{5, 0};
            setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            // With these set, a stalled peer makes recv_some fail after 5 s instead of hanging the
            // test.
            setsockopt(socket.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        }
    }
    bool send(const std::string &data) {
        error_code ec;
        asio::write(socket, asio::buffer(data), ec);
        return !ec;
    }
    // Succeeds only once exactly n bytes have arrived; a close or timeout before then returns
    // false and leaves out partly filled. n of 0 returns true at once.
    bool read_exact(std::string &out, std::size_t n) {
        out.resize(n);
        std::size_t got = 0;
        while (got < n) {
            error_code ec;
            std::size_t r = recv_some(socket, out.data() + got, n - got, ec);
            if (ec)
                return false;
            got += r;
        }
        return true;
    }
    // Collects everything up to close, error or timeout, keeping whatever arrived before the
    // error; it suits replies sent with Connection: close.
    std::string read_all() {
        std::string out;
        char buf[4096];
        while (true) {
            error_code ec;
            std::size_t n = recv_some(socket, buf, sizeof buf, ec);
            out.append(buf, n);
            if (ec || n == 0)
                break;
        }
        return out;
    }
    /// Reads one HTTP response with Content-Length; returns the body, "" on failure.
    std::string read_response(int *status = nullptr) {
        std::string data;
        char c;
        // Reading the head one byte at a time stops exactly at the blank line, leaving the body
        // unread on the socket for read_exact.
        while (data.find("\r\n\r\n") == std::string::npos) {
            error_code ec;
            std::size_t n = recv_some(socket, &c, 1, ec);
            if (ec || n == 0)
                return {};
            data += c;
        }
        if (status)
            *status = std::atoi(data.c_str() + 9);
        std::string lower = data;
        for (auto &ch : lower)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        auto cl = lower.find("content-length:");
        if (cl == std::string::npos)
            return {};
        // The header name is matched case-insensitively on a lowered copy, and the value is read
        // from the original at the same offset; 15 is the length of "content-length:".
        std::size_t len = std::stoul(data.substr(cl + 15));
        std::string body;
        if (!read_exact(body, len))
            return {};
        return body;
    }
};

std::string authority(const std::string &host, std::uint16_t port) {
    return host + ":" + std::to_string(port);
}

/// The request's header lines: Host 127.0.0.1 unless `headers` name another (or, with an
/// empty value, none), then the rest.
std::string header_lines(const std::vector<std::pair<std::string, std::string>> &headers) {
    // For example, {"HOST","a"} becomes "HOST: a", while {"Host",""} drops the Host line entirely.
    std::string host = "Host: 127.0.0.1\r\n", rest;
    for (const auto &[k, v] : headers) {
        if (ascii_lower(k) == "host")
            host = v.empty() ? std::string() : k + ": " + v + "\r\n";
        else
            rest += k + ": " + v + "\r\n";
    }
    return host + rest;
}
} // namespace

// Sends one request with Connection: close, so read_all ends when the server closes. On any
// connect, send or framing failure, the default HttpReply is returned.
HttpReply http_request(std::uint16_t port, const std::string &method, const std::string &target,
                       const std::string &body,
                       const std::vector<std::pair<std::string, std::string>> &headers) {
    HttpReply reply;
    Client c(port);
    if (!c.ok)
        return reply;
    std::string req =
        method + " " + target + " HTTP/1.1\r\n" + header_lines(headers) + "Connection: close\r\n";
    // PUT and PATCH always carry Content-Length, even as 0 when the body is empty, so the server
    // does not wait for a body.
    if (!body.empty() || method == "PUT" || method == "PATCH")
        req += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\n";
    req += "\r\n" + body;
    if (!c.send(req))
        return reply;
    std::string all = c.read_all();
    auto end = all.find("\r\n\r\n");
    // 12 is the length of a minimal status line such as "HTTP/1.1 200".
    if (all.size() < 12 || end == std::string::npos)
        return reply;
    reply.status = std::atoi(all.c_str() + 9);
    std::string head = all.substr(0, end);
    // Header parsing starts after the status line. Names are lowercased and leading spaces are
    // trimmed from values; when a name repeats, the last value wins.
    std::size_t pos = head.find("\r\n");
    while (pos != std::string::npos) {
        auto next = head.find("\r\n", pos + 2);
        std::string line =
            head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
        auto colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            for (auto &ch : name)
                ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            std::string value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ')
                value.erase(0, 1);
            reply.headers[name] = value;
        }
        pos = next;
    }
    reply.body = all.substr(end + 4);
    if (reply.headers["transfer-encoding"] == "chunked") {
        std::string decoded, rest = reply.body;
        while (true) {
            auto eol = rest.find("\r\n");
            if (eol == std::string::npos)
                break;
            // For "3\r\nabc\r\n0\r\n\r\n", the size is 3, "abc" is taken and 1+2+3+2 = 8 bytes are
            // erased; the next size is 0, which ends decoding.
            std::size_t size = std::stoul(rest.substr(0, eol), nullptr, 16);
            if (size == 0)
                break;
            decoded += rest.substr(eol + 2, size);
            rest.erase(0, eol + 2 + size + 2);
        }
        reply.body = decoded;
    }
    return reply;
}

// Sends absolute-form requests as to a forward proxy, all on one kept-alive connection. It
// concatenates the bodies, so two requests for /x to Origin give "origin:/xorigin:/x". Any reply
// that is not 200 returns "".
std::string fetch_absolute(std::uint16_t proxy, const std::string &host, std::uint16_t origin,
                           const std::string &path, int requests) {
    Client c(proxy);
    if (!c.ok)
        return {};
    std::string bodies;
    for (int i = 0; i < requests; ++i) {
        std::string req = "GET http://" + authority(host, origin) + path +
                          " HTTP/1.1\r\nHost: " + authority(host, origin) + "\r\n\r\n";
        if (!c.send(req))
            return {};
        int status = 0;
        std::string body = c.read_response(&status);
        if (status != 200)
            return {};
        bodies += body;
    }
    return bodies;
}

std::string fetch_connect(std::uint16_t proxy, const std::string &host, std::uint16_t origin,
                          const std::string &path) {
    Client c(proxy);
    if (!c.ok)
        return {};
    std::string a = authority(host, origin);
    c.send("CONNECT " + a + " HTTP/1.1\r\nHost: " + a + "\r\n\r\n");
    std::string head;
    char ch;
    // The CONNECT reply head is read byte by byte so that no tunnelled bytes are consumed before
    // the GET.
    while (head.find("\r\n\r\n") == std::string::npos) {
        error_code ec;
        if (recv_some(c.socket, &ch, 1, ec) == 0 || ec)
            return {};
        head += ch;
    }
    if (head.find(" 200 ") == std::string::npos)
        return {};
    c.send("GET " + path + " HTTP/1.1\r\nHost: " + a + "\r\n\r\n");
    return c.read_response();
}

// Does a SOCKS5 handshake, offering only no authentication when user is empty and only
// username/password otherwise, then asks for a connection by domain name.
std::string fetch_socks5(std::uint16_t proxy, const std::string &host, std::uint16_t origin,
                         const std::string &path, const std::string &user,
                         const std::string &pass) {
    Client c(proxy);
    if (!c.ok)
        return {};
    std::string reply;
    if (user.empty())
        c.send(std::string("\x05\x01\x00", 3));
    else
        c.send(std::string("\x05\x01\x02", 3));
    if (!c.read_exact(reply, 2) || reply[0] != 5)
        return {};
    // Username/password is sent as a version-1 subnegotiation with single-byte lengths, so user
    // and pass must each fit in 255 bytes.
    if (reply[1] == 2) {
        std::string auth =
            std::string(1, '\x01') + char(user.size()) + user + char(pass.size()) + pass;
        c.send(auth);
        if (!c.read_exact(reply, 2) || reply[1] != 0)
            return {};
    } else if (reply[1] != 0) {
        return {};
    }
    std::string req = std::string("\x05\x01\x00\x03", 4) + char(host.size()) + host +
                      char(origin >> 8) + char(origin & 0xFF);
    c.send(req);
    // Exactly 10 bytes are read, the size of a reply that carries an IPv4 bound address.
    if (!c.read_exact(reply, 10) || reply[1] != 0)
        return {};
    c.send("GET " + path + " HTTP/1.1\r\nHost: " + authority(host, origin) + "\r\n\r\n");
    return c.read_response();
}

std::string fetch_socks4a(std::uint16_t proxy, const std::string &host, std::uint16_t origin,
                          const std::string &path) {
    Client c(proxy);
    if (!c.ok)
        return {};
    // In SOCKS4a an address of the form 0.0.0.x with x nonzero tells the proxy that the host name
    // follows the null-terminated user id, so the proxy resolves it.
    std::string req = std::string("\x04\x01", 2) + char(origin >> 8) + char(origin & 0xFF) +
                      std::string("\x00\x00\x00\x01", 4) + "user" + '\0' + host + '\0';
    c.send(req);
    std::string reply;
    // The reply is 8 bytes long, and 0x5A in the second byte means the request was granted.
    if (!c.read_exact(reply, 8) || reply[1] != 0x5A)
        return {};
    c.send("GET " + path + " HTTP/1.1\r\nHost: " + authority(host, origin) + "\r\n\r\n");
    return c.read_response();
}

// authority is kept for the Host header of each later get(); ok stays false until the whole SOCKS5
// handshake succeeds.
struct HeldTunnel::Impl {
    Client client;
    bool ok = false;
    std::string authority;
    explicit Impl(std::uint16_t port) : client(port) {}
};

// Opens a SOCKS5 tunnel with no authentication and holds it open, so several get() calls and a
// final closed_within() all use one upstream connection.
HeldTunnel::HeldTunnel(std::uint16_t proxy, const std::string &host, std::uint16_t port)
    : impl_(std::make_unique<Impl>(proxy)) {
    auto &c = impl_->client;
    impl_->authority = authority(host, port);
    if (!c.ok)
        return;
    std::string reply;
    c.send(std::string("\x05\x01\x00", 3));
    if (!c.read_exact(reply, 2) || reply[1] != 0)
        return;
    c.send(std::string("\x05\x01\x00\x03", 4) + char(host.size()) + host + char(port >> 8) +
           char(port & 0xFF));
    impl_->ok = c.read_exact(reply, 10) && reply[1] == 0;
}

HeldTunnel::~HeldTunnel() = default;
bool HeldTunnel::ok() const {
    return impl_->ok;
}

// Meaningful only when ok() is true; otherwise the read fails and "" is returned.
std::string HeldTunnel::get(const std::string &path) {
    impl_->client.send("GET " + path + " HTTP/1.1\r\nHost: " + impl_->authority + "\r\n\r\n");
    return impl_->client.read_response();
}

bool HeldTunnel::closed_within(std::chrono::milliseconds timeout) {
    auto &s = impl_->client.socket;
    // For example, 1500 ms becomes {1, 500000}. A zero timeout gives a zeroed timeval, which the
    // kernel treats as no timeout, so the read would block until data arrives or the peer closes.
    timeval tv{static_cast<time_t>(timeout.count() / 1000),
               static_cast<suseconds_t>((timeout.count() % 1000) * 1000)};
    setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char c;
    error_code ec;
    std::size_t n = recv_some(s, &c, 1, ec);
    // A receive timeout (EAGAIN) or an arriving byte both count as still open; only an orderly
    // close or a reset returns true.
    return n == 0 && (ec == asio::error::eof || ec == asio::error::connection_reset);
}

struct WsClient::Impl {
    Client client;
    int status = 0;
    explicit Impl(std::uint16_t port) : client(port) {}
};

// Sends a WebSocket upgrade request with a fixed key and reads only the response head, so frames
// that follow a 101 stay on the socket for next(). status() stays 0 if the connect or the head
// read fails.
WsClient::WsClient(std::uint16_t port, const std::string &target,
                   const std::vector<std::pair<std::string, std::string>> &headers)
    : impl_(std::make_unique<Impl>(port)) {
    auto &c = impl_->client;
    if (!c.ok)
        return;
    std::string req =
        "GET " + target + " HTTP/1.1\r\n" + header_lines(headers) +
        "Upgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
    c.send(req + "\r\n");
    std::string head;
    char ch;
    while (head.find("\r\n\r\n") == std::string::npos) {
        error_code ec;
        if (recv_some(c.socket, &ch, 1, ec) == 0 || ec)
            return;
        head += ch;
    }
    impl_->status = std::atoi(head.c_str() + 9);
    if (impl_->status != 101) {
        // Drain a small error body so the caller can inspect the status only.
    }
}

WsClient::~WsClient() = default;
int WsClient::status() const {
    return impl_->status;
}

// Returns the payload of the next text frame, skipping frames with other opcodes. A close frame or
// a read failure returns "".
std::string WsClient::next() {
    auto &c = impl_->client;
    while (true) {
        std::string h;
        if (!c.read_exact(h, 2))
            return {};
        // Masking the top bit leaves the 7-bit length; 126 and 127 mean that a 16-bit or 64-bit
        // big-endian length follows.
        std::uint64_t len = static_cast<unsigned char>(h[1]) & 0x7F;
        std::string ext;
        if (len == 126) {
            if (!c.read_exact(ext, 2))
                return {};
            // For example, extension bytes 0x01 0x00 give a length of 256.
            len = (static_cast<unsigned char>(ext[0]) << 8) | static_cast<unsigned char>(ext[1]);
        } else if (len == 127) {
            if (!c.read_exact(ext, 8))
                return {};
            len = 0;
            for (char b : ext)
                len = (len << 8) | static_cast<unsigned char>(b);
        }
        std::string payload;
        if (!c.read_exact(payload, len))
            return {};
        int opcode = h[0] & 0x0F;
        if (opcode == 1)
            return payload;
        if (opcode == 8)
            return {};
    }
}

CoreHarness::CoreHarness(std::string text, bool delay_service, int lanes) {
    mixed_ = free_port();
    // Every $MIXED placeholder is replaced with the same free port; the search restarts from the
    // beginning each time, which ends because the port digits never contain the placeholder.
    for (auto pos = text.find("$MIXED"); pos != std::string::npos; pos = text.find("$MIXED"))
        text.replace(pos, 6, std::to_string(mixed_));
    dir_.write("config.yaml", text);
    CoreOptions o;
    o.work_dir = dir_.path();
    o.config_file = "config.yaml";
    // The delay service runs without inbounds, uses its own log name and serves DelayApi instead
    // of Controller; either API binds loopback on a kernel-chosen port.
    o.log_file = delay_service ? "clash-delay.log" : "clash.log";
    o.inbounds = !delay_service;
    o.api_listen = "127.0.0.1:0";
    o.lanes = lanes;
    service_ = std::make_unique<CoreService>(o);
    service_->start(delay_service ? DelayApi::make : Controller::make);
}

CoreHarness::~CoreHarness() {
    service_->stop();
}

// A reply whose body is not valid JSON yields a default Value, which has no "connections" entry.
json::Value CoreHarness::connections() {
    auto reply = api("GET", "/connections");
    auto v = json::parse(reply.body);
    return v ? *v : json::Value();
}

// Polls every 20 ms for about 2 s. It returns early when the list is missing or empty, and returns
// silently after the last try, so callers must check the state themselves.
void CoreHarness::wait_for_no_connections() {
    for (int i = 0; i < 100; ++i) {
        auto snapshot = connections();
        auto *list = snapshot.find("connections");
        if (!list || list->as_array().empty())
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Keeps letters, digits and "-_.~" and escapes every other byte as %XX, so "a b/c" becomes
// "a%20b%2Fc".
std::string percent_encode(const std::string &text) {
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            char buf[4];
            // buf holds the three characters plus the terminator.
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        }
    }
    return out;
}

json::Value parse(const std::string &body) {
    auto v = json::parse(body);
    // A non-fatal failure that includes the body in the test log; the default Value returned lets
    // the test carry on.
    EXPECT_TRUE(v) << body;
    return v ? *v : json::Value();
}

SelfSigned::SelfSigned() : key(EVP_EC_gen("P-256")), cert(X509_new()) {
    // The value 2 is zero-based and selects X.509 version 3.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Valid from one minute in the past to one hour ahead, so a small clock difference between
    // peers does not reject it.
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME *name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char *>("localhost"), -1, -1, 0);
    // The issuer equals the subject, and the certificate is signed with its own key, which makes
    // it self-signed.
    X509_set_issuer_name(cert, name);
    X509_sign(cert, key, EVP_sha256());
}

SelfSigned::~SelfSigned() {
    X509_free(cert);
    EVP_PKEY_free(key);
}

void SelfSigned::write_pem(const std::filesystem::path &cert_file,
                           const std::filesystem::path &key_file) const {
    FILE *out = std::fopen(cert_file.c_str(), "w");
    // ASSERT_TRUE returns from this void function on failure, so when the certificate file cannot
    // be opened the key file is not written either.
    ASSERT_TRUE(out) << cert_file;
    PEM_write_X509(out, cert);
    std::fclose(out);
    out = std::fopen(key_file.c_str(), "w");
    ASSERT_TRUE(out) << key_file;
    // The private key is written unencrypted, so the server under test can load it without a
    // passphrase.
    PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(out);
}

} // namespace core::test
