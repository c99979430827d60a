/*
 * Turns host names into addresses and opens TCP connections to them. HostResolver tries, in order:
 * an address literal, a NameLookup set by use_lookup, the static hosts table (exact names, then
 * patterns), and a shared NameCache whose blocking resolution runs off the I/O thread. IPv6
 * addresses are dropped unless `ipv6_` is set. connect_tcp tries the resolved addresses one at a
 * time; if all fail, it makes the resolver forget the name.
 */
#include "transport/host_resolver.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "common/ascii.h"
#include "transport/blocking_work.h"
#include "transport/deadline.h"

namespace core {

bool host_matches_pattern(std::string_view pattern, std::string_view host) {
    if (pattern.starts_with("+.")) {
        std::string_view base = pattern.substr(2);
        // The '.' check keeps "ax.com" from matching "+.x.com".
        return host == base || (host.size() > base.size() && host.ends_with(base) &&
                                host[host.size() - base.size() - 1] == '.');
    }
    if (pattern.starts_with("*.")) {
        std::string_view base = pattern.substr(1); // ".x"
        if (!host.ends_with(base) || host.size() == base.size())
            return false;
        std::string_view label = host.substr(0, host.size() - base.size());
        return label.find('.') == std::string_view::npos;
    }
    if (pattern.starts_with("."))
        return host.size() > pattern.size() && host.ends_with(pattern);
    return host == pattern;
}

HostResolver::HostResolver(std::vector<std::pair<std::string, std::string>> hosts, bool ipv6,
                           std::shared_ptr<NameCache> names)
    : ipv6_(ipv6), names_(std::move(names)) {
    for (auto &[name, addr] : hosts) {
        error_code ec;
        auto ip = asio::ip::make_address(addr, ec);
        if (ec)
            continue; // a CNAME-style entry: left to the system resolver
        // Names are lower-cased here and in lookup_hosts, so matching ignores case.
        std::string key = ascii_lower(name);
        bool wild = key.starts_with("*.") || key.starts_with("+.") || key.starts_with(".");
        (wild ? wildcard_ : exact_).emplace_back(key, ip);
    }
}

std::optional<asio::ip::address> HostResolver::lookup_hosts(const std::string &host) const {
    std::string key = ascii_lower(host);
    // Exact entries win over patterns. Within each list the first entry wins, which also settles
    // duplicates.
    for (const auto &[name, ip] : exact_)
        if (name == key)
            return ip;
    for (const auto &[name, ip] : wildcard_)
        if (host_matches_pattern(name, key))
            return ip;
    return std::nullopt;
}

awaitable<std::vector<asio::ip::address>> HostResolver::resolve(const std::string &host) const {
    error_code ec;
    auto literal = asio::ip::make_address(host, ec);
    if (!ec)
        co_return std::vector{literal};
    // A configured lookup bypasses both the hosts table and the name cache.
    if (lookup_) {
        auto lookup = lookup_; // the lookup may outlast this resolver (a config reload)
        auto found = co_await lookup->lookup(host);
        // When IPv6 is off, a name with only IPv6 addresses fails here.
        std::erase_if(found, [this](const asio::ip::address &a) { return a.is_v6() && !ipv6_; });
        if (found.empty())
            throw std::runtime_error("cannot resolve " + host + ": no usable address");
        co_return found;
    }
    if (auto mapped = lookup_hosts(host))
        co_return std::vector{*mapped};
    auto names = names_; // the lookup may outlast this resolver (a config reload)
    auto answer = names->find(host);
    if (!answer) {
        // Captures by reference, which works because off_io_thread keeps this coroutine suspended
        // until the lambda returns. Only a cache miss takes this blocking path.
        const std::function<void()> lookup = [&] { answer = names->resolve(host); };
        co_await off_io_thread(lookup);
    }
    if (!answer->error.empty())
        throw std::runtime_error("cannot resolve " + host + ": " + answer->error);
    std::vector<asio::ip::address> out;
    for (const auto &a : answer->addresses)
        if (a.is_v4() || ipv6_)
            out.push_back(a);
    if (out.empty())
        throw std::runtime_error("cannot resolve " + host + ": no usable address");
    co_return out;
}

// Drops the name from whichever source resolve uses, so the next resolve looks it up again.
void HostResolver::forget(const std::string &host) const {
    if (lookup_)
        lookup_->forget(host);
    else
        names_->forget(host);
}

// `servers_` becomes a copy of this resolver, with the same hosts and IPv6 setting, that uses
// `servers`. It is reset before the copy so the copy carries no view of its own.
void HostResolver::use_lookup(std::shared_ptr<NameLookup> names,
                              std::shared_ptr<NameLookup> servers) {
    lookup_ = std::move(names);
    servers_.reset();
    if (servers) {
        auto view = std::make_shared<HostResolver>(*this);
        view->lookup_ = std::move(servers);
        servers_ = std::move(view);
    }
}

namespace {

/// Connects `socket` to `endpoint` with Nagle off. The socket is non-blocking from the start;
/// a connect that completed by the time it is checked (loopback, often) costs no trip through
/// the event loop and arms no timer.
awaitable<void> connect_socket(tcp::socket &socket, const tcp::endpoint &endpoint,
                               std::chrono::milliseconds timeout, error_code &ec) {
    ec = {};
    // The socket is made directly so it is non-blocking and close-on-exec from the start, and
    // connect can be tried at once.
    int fd = ::socket(endpoint.protocol().family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC,
                      IPPROTO_TCP);
    if (fd < 0) {
        ec = last_system_error();
        co_return;
    }
    socket.assign(endpoint.protocol(), fd, ec);
    if (ec) {
        ::close(fd);
        co_return;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd, endpoint.data(), static_cast<socklen_t>(endpoint.size())) == 0)
        co_return;
    if (errno != EINPROGRESS) {
        ec = last_system_error();
        co_return;
    }
    pollfd ready{fd, POLLOUT, 0};
    // A zero timeout makes poll only check. A result of 0 means the socket is not writable yet, so
    // it waits under the deadline.
    if (::poll(&ready, 1, 0) == 0) {
        // On expiry the socket is closed, which ends async_wait with an error; expired() turns
        // that into timed_out.
        Deadline deadline(socket.get_executor(), timeout, [&socket] {
            error_code ignored;
            socket.close(ignored);
        });
        co_await socket.async_wait(tcp::socket::wait_write, ec_awaitable(ec));
        if (deadline.expired())
            ec = asio::error::timed_out;
        if (ec)
            co_return;
    }
    // Writability only says the connect finished. SO_ERROR tells whether it succeeded, for example
    // with ECONNREFUSED.
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(socket.native_handle(), SOL_SOCKET, SO_ERROR, &error, &size) != 0)
        ec = last_system_error();
    else if (error != 0)
        ec = error_code(error, boost::system::system_category());
}
} // namespace

// Each address gets its own `timeout`, so three unreachable addresses can take three times
// `timeout`.
awaitable<tcp::socket> connect_tcp(const HostResolver &resolver, const std::string &host,
                                   std::uint16_t port, std::chrono::milliseconds timeout) {
    auto ex = co_await asio::this_coro::executor;
    auto addresses = co_await resolver.resolve(host);
    std::string last_error = "no address";
    for (const auto &addr : addresses) {
        tcp::socket socket(ex);
        error_code ec;
        co_await connect_socket(socket, tcp::endpoint(addr, port), timeout, ec);
        if (!ec)
            co_return socket;
        last_error = ec.message();
    }
    // Forgetting the name makes the next connect resolve it again instead of reusing these
    // addresses.
    resolver.forget(host);
    throw std::runtime_error("connect to " + host + ":" + std::to_string(port) +
                             " failed: " + last_error);
}

} // namespace core
