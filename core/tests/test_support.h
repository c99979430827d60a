#pragma once
// Helpers for the core's tests: free ports, a local HTTP origin, child processes (the Debian
// reference peers), tiny blocking clients for HTTP, CONNECT, SOCKS5 and SOCKS4a, and a core
// started from a config text.
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// The Asio parts the tests use beyond the core's common set.
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include "common/json.h"
#include "service/core_service.h"

struct evp_pkey_st;
struct x509_st;

namespace core::test {

/// Runs `task` on an I/O context of its own until it ends; its exception is thrown here.
template <class T> T run_awaitable(awaitable<T> task) {
    asio::io_context io;
    std::optional<T> result;
    std::exception_ptr error;
    asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T v) {
        error = e;
        if (!e)
            result = std::move(v);
    });
    io.run();
    if (error)
        std::rethrow_exception(error);
    return std::move(*result);
}

std::uint16_t free_port();
/// Polls until something accepts on 127.0.0.1:port, at most `timeout`.
bool wait_for_port(std::uint16_t port, std::chrono::milliseconds timeout = std::chrono::seconds(5));

/// A self-signed certificate for "localhost" and its key, made in memory.
struct SelfSigned {
    SelfSigned();
    ~SelfSigned();
    SelfSigned(const SelfSigned &) = delete;
    SelfSigned &operator=(const SelfSigned &) = delete;
    /// Writes both as PEM files, for servers that read them from disk.
    void write_pem(const std::filesystem::path &cert_file,
                   const std::filesystem::path &key_file) const;

    evp_pkey_st *key = nullptr;
    x509_st *cert = nullptr;
};

/// A scratch directory removed at the end of the test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path &path() const { return path_; }
    std::filesystem::path write(const std::string &name, const std::string &text) const;

private:
    std::filesystem::path path_;
};

/// An HTTP/1.1 origin on 127.0.0.1 answering every request with "origin:<path>" and keeping
/// connections alive; counts the connections it accepted.
class Origin {
public:
    Origin();
    ~Origin();
    std::uint16_t port() const { return port_; }
    int connections() const { return connections_; }

private:
    asio::io_context io_;
    tcp::acceptor acceptor_;
    std::thread thread_;
    std::uint16_t port_ = 0;
    std::atomic<int> connections_{0};
};

/// A child program started with an argument vector and stopped by its pid.
class ChildProcess {
public:
    ChildProcess(const std::string &program, const std::vector<std::string> &args);
    ~ChildProcess();
    void stop();
    bool running() const { return pid_ > 0; }

private:
    int pid_ = -1;
};

/// An IPv4 address of this machine that is not loopback, if it has one.
std::optional<std::string> lan_ipv4_address();

/// True when `program` can be found on PATH.
bool have_program(const std::string &program);

/// Debian's ss-server for one cipher and password on a free port, TCP and UDP.
struct SsServer {
    SsServer(const std::string &cipher, const std::string &password)
        : port(free_port()), process("ss-server", {"-s", "127.0.0.1", "-p", std::to_string(port),
                                                   "-k", password, "-m", cipher, "-u"}) {}
    std::uint16_t port;
    ChildProcess process;
};

/// The tests' own Shadowsocks 2022 server (data/ss2022_server.py; Debian has no server of
/// this edition) for one method and base64 key on a free port, TCP and UDP. `options`: its
/// --user KEY (then `key` is the identity key) or --clock-offset SECONDS.
struct Ss2022Server {
    Ss2022Server(const std::string &method, const std::string &key,
                 const std::vector<std::string> &options = {});
    std::uint16_t port;
    ChildProcess process;
};
/// True when the 2022 server can run: Debian's python3 with cryptography and nacl, and b3sum.
bool have_ss2022_server();

struct HttpReply {
    int status = 0;
    std::map<std::string, std::string> headers; ///< lower-case names
    std::string body;
};

/// One request to 127.0.0.1:port, Connection: close. status 0 when the connection failed.
HttpReply http_request(std::uint16_t port, const std::string &method, const std::string &target,
                       const std::string &body = {},
                       const std::vector<std::pair<std::string, std::string>> &headers = {});

/// Fetches http://127.0.0.1:origin_port/path via the proxy at proxy_port, by each method.
/// Returns the body, or "" on failure. `host` names the origin (a name or an address).
std::string fetch_absolute(std::uint16_t proxy, const std::string &host, std::uint16_t origin,
                           const std::string &path, int requests = 1);
std::string fetch_connect(std::uint16_t proxy, const std::string &host, std::uint16_t origin,
                          const std::string &path);
std::string fetch_socks5(std::uint16_t proxy, const std::string &host, std::uint16_t origin,
                         const std::string &path, const std::string &user = {},
                         const std::string &pass = {});
std::string fetch_socks4a(std::uint16_t proxy, const std::string &host, std::uint16_t origin,
                          const std::string &path);

/// A SOCKS5 tunnel held open through a proxy (so it shows in /connections).
class HeldTunnel {
public:
    HeldTunnel(std::uint16_t proxy, const std::string &host, std::uint16_t port);
    ~HeldTunnel();
    bool ok() const;
    /// Sends one GET and returns the body ("" on failure).
    std::string get(const std::string &path);
    /// True when the proxy closed the tunnel within `timeout`.
    bool closed_within(std::chrono::milliseconds timeout);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

/// A minimal WebSocket client: connects, upgrades, and reads text frames.
class WsClient {
public:
    WsClient(std::uint16_t port, const std::string &target,
             const std::vector<std::pair<std::string, std::string>> &headers = {});
    ~WsClient();
    int status() const;
    /// The next text message, "" on timeout or close.
    std::string next();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

/// A core (inbound mixed port + controller) running a config text in a scratch directory.
/// "$MIXED" in the text is replaced by a free port.
class CoreHarness {
public:
    /// `lanes` as in CoreOptions (0: one per CPU).
    explicit CoreHarness(std::string config_text, bool delay_service = false, int lanes = 0);
    ~CoreHarness();
    CoreService &service() { return *service_; }
    std::uint16_t mixed_port() const { return mixed_; }
    std::uint16_t api_port() const { return service_->api_port(); }
    const TempDir &dir() const { return dir_; }
    HttpReply api(const std::string &method, const std::string &target,
                  const std::string &body = {},
                  const std::vector<std::pair<std::string, std::string>> &headers = {}) {
        return http_request(api_port(), method, target, body, headers);
    }
    /// The connections snapshot, parsed.
    json::Value connections();
    /// Waits (up to 2 s) until no connection is listed: a tunnel leaves the list a moment after
    /// its client closed it, so a test reading chains would otherwise see the previous one.
    void wait_for_no_connections();

private:
    TempDir dir_;
    std::uint16_t mixed_ = 0;
    std::unique_ptr<CoreService> service_;
};

std::string percent_encode(const std::string &text);

/// A reply body parsed as JSON; a body that is not JSON fails the running test.
json::Value parse(const std::string &body);

} // namespace core::test
