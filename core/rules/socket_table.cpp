#include "rules/socket_table.h"

#include <arpa/inet.h>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>

namespace core {

namespace {
/// Splits a line of /proc/net/{tcp,udp}[6] into its first `n` blank-separated fields.
template <std::size_t n>
bool fields_of(std::string_view line, std::array<std::string_view, n> &out) {
    std::size_t i = 0;
    while (i < n) {
        auto start = line.find_first_not_of(' ');
        if (start == std::string_view::npos)
            return false;
        line.remove_prefix(start);
        auto end = line.find(' ');
        out[i++] = line.substr(0, end);
        if (end == std::string_view::npos)
            break;
        line.remove_prefix(end);
    }
    return i == n;
}

/// From the kernel's text table: slow with many sockets (the kernel formats every line), so
/// only where the socket-diagnostics interface is missing.
std::optional<ClientSocket> from_table(const char *table, std::uint16_t port) {
    std::FILE *in = std::fopen(table, "re");
    if (!in)
        return std::nullopt;
    std::optional<ClientSocket> found;
    char line[512];
    std::fgets(line, sizeof line, in); // header
    // sl local remote st queues tr retrnsmt uid timeout inode
    std::array<std::string_view, 10> f;
    while (!found && std::fgets(line, sizeof line, in)) {
        if (!fields_of(std::string_view(line), f))
            continue;
        auto colon = f[1].rfind(':');
        if (colon == std::string_view::npos)
            continue;
        unsigned long p = std::strtoul(f[1].data() + colon + 1, nullptr, 16);
        if (p != port || f[9] == "0")
            continue;
        found = ClientSocket{std::string(f[9]),
                             static_cast<uid_t>(std::strtoul(f[7].data(), nullptr, 10))};
    }
    std::fclose(in);
    return found;
}

/// Asks the kernel's socket-diagnostics interface for the sockets of one family and protocol
/// whose local port is `port`: the kernel filters, so the answer is one socket whatever else
/// is open. Sets `failed` when the interface cannot be used.
std::optional<ClientSocket> from_diag(int family, int protocol, std::uint16_t port, bool &failed) {
    int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0) {
        failed = true;
        return std::nullopt;
    }
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
        nlattr filter_attribute;
        inet_diag_bc_op filter[2]; ///< "local port equals": accept at the end, else reject
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.request.sdiag_family = static_cast<std::uint8_t>(family);
    message.request.sdiag_protocol = static_cast<std::uint8_t>(protocol);
    message.request.idiag_states = ~0u;
    message.filter_attribute.nla_len = sizeof(nlattr) + sizeof message.filter;
    message.filter_attribute.nla_type = INET_DIAG_REQ_BYTECODE;
    message.filter[0] = {INET_DIAG_BC_S_EQ, sizeof message.filter, sizeof message.filter + 4};
    message.filter[1] = {0, 0, port};
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    std::optional<ClientSocket> found;
    if (sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr *>(&kernel),
               sizeof kernel) != static_cast<ssize_t>(sizeof message))
        failed = true;
    alignas(nlmsghdr) char answer[8192];
    for (bool done = failed; !done;) {
        ssize_t n = recv(fd, answer, sizeof answer, 0);
        if (n <= 0) {
            failed = true;
            break;
        }
        int left = static_cast<int>(n);
        for (auto *h = reinterpret_cast<nlmsghdr *>(answer); NLMSG_OK(h, left);
             h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
                failed = h->nlmsg_type == NLMSG_ERROR;
                done = true;
                break;
            }
            const auto *m = static_cast<const inet_diag_msg *>(NLMSG_DATA(h));
            if (!found && m->idiag_inode != 0)
                found = ClientSocket{std::to_string(m->idiag_inode), m->idiag_uid};
        }
    }
    close(fd);
    return found;
}

/// Asks the kernel for exactly the client's TCP socket: its own address and port, and as the
/// other end the core's port on that same address (where a local client's connection comes
/// from). A lookup in the kernel's hash table, unlike the walks over every socket below.
std::optional<ClientSocket> from_diag_exact(const Metadata &md) {
    if (md.network != Network::Tcp || md.inbound_port == 0)
        return std::nullopt;
    int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return std::nullopt;
    std::optional<ClientSocket> found;
    // A client may hold an IPv6 socket that reached an IPv4 address (v4-mapped).
    for (int family : {AF_INET, AF_INET6}) {
        if (md.source_ip.is_v6() && family == AF_INET)
            continue;
        struct {
            nlmsghdr header;
            inet_diag_req_v2 request;
        } message{};
        message.header.nlmsg_len = sizeof message;
        message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
        message.header.nlmsg_flags = NLM_F_REQUEST;
        message.request.sdiag_family = static_cast<std::uint8_t>(family);
        message.request.sdiag_protocol = IPPROTO_TCP;
        message.request.idiag_states = ~0u;
        auto &id = message.request.id;
        id.idiag_sport = htons(md.source_port);
        id.idiag_dport = htons(md.inbound_port);
        id.idiag_cookie[0] = id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
        std::array<std::uint8_t, 16> address{};
        if (md.source_ip.is_v6()) {
            address = md.source_ip.to_v6().to_bytes();
        } else if (family == AF_INET6) {
            address =
                asio::ip::make_address_v6(asio::ip::v4_mapped, md.source_ip.to_v4()).to_bytes();
        } else {
            auto v4 = md.source_ip.to_v4().to_bytes();
            std::copy(v4.begin(), v4.end(), address.begin());
        }
        std::memcpy(id.idiag_src, address.data(), 16);
        std::memcpy(id.idiag_dst, address.data(), 16);
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        if (sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr *>(&kernel),
                   sizeof kernel) != static_cast<ssize_t>(sizeof message))
            break;
        alignas(nlmsghdr) char answer[1024];
        ssize_t n = recv(fd, answer, sizeof answer, 0);
        const auto *h = reinterpret_cast<const nlmsghdr *>(answer);
        if (n >= static_cast<ssize_t>(NLMSG_LENGTH(sizeof(inet_diag_msg))) &&
            h->nlmsg_type == SOCK_DIAG_BY_FAMILY) {
            const auto *m = static_cast<const inet_diag_msg *>(NLMSG_DATA(h));
            if (m->idiag_inode != 0) {
                found = ClientSocket{std::to_string(m->idiag_inode), m->idiag_uid};
                break;
            }
        }
    }
    close(fd);
    return found;
}

} // namespace

std::optional<ClientSocket> find_client_socket(const Metadata &md) {
    if (auto s = from_diag_exact(md))
        return s;
    const bool udp = md.network == Network::Udp;
    const int protocol = udp ? IPPROTO_UDP : IPPROTO_TCP;
    bool failed = false;
    for (int family : {AF_INET, AF_INET6})
        if (auto s = from_diag(family, protocol, md.source_port, failed); s || failed) {
            if (s)
                return s;
            break;
        }
    if (!failed)
        return std::nullopt;
    for (const char *t :
         {udp ? "/proc/net/udp" : "/proc/net/tcp", udp ? "/proc/net/udp6" : "/proc/net/tcp6"})
        if (auto s = from_table(t, md.source_port))
            return s;
    return std::nullopt;
}

} // namespace core
