#include "rules/socket_table.h"

#include "common/parse_int.h"

#include <arpa/inet.h>
#include <array>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <span>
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
        if (parse_hex<unsigned>(f[1].substr(colon + 1)) != port || f[9] == "0")
            continue;
        found = ClientSocket{std::string(f[9]), parse_int<uid_t>(f[7]).value_or(0)};
    }
    std::fclose(in);
    return found;
}

/// One question to the kernel's socket-diagnostics interface: the socket `id` names exactly,
/// or with a `filter` every socket it lets through (the first is taken). nullopt with
/// `failed` set when the interface cannot be used, without when no socket matched.
std::optional<ClientSocket> ask_kernel(int family, int protocol, const inet_diag_sockid &id,
                                       std::span<const inet_diag_bc_op> filter, bool &failed) {
    int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0) {
        failed = true;
        return std::nullopt;
    }
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
        nlattr filter_attribute;
        inet_diag_bc_op filter[2];
    } message{};
    const bool dump = !filter.empty();
    std::size_t size = dump ? offsetof(decltype(message), filter) + filter.size_bytes()
                            : offsetof(decltype(message), filter_attribute);
    message.header.nlmsg_len = static_cast<std::uint32_t>(size);
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | (dump ? NLM_F_DUMP : 0);
    message.request.sdiag_family = static_cast<std::uint8_t>(family);
    message.request.sdiag_protocol = static_cast<std::uint8_t>(protocol);
    message.request.idiag_states = ~0u;
    message.request.id = id;
    if (dump) {
        message.filter_attribute.nla_len =
            static_cast<std::uint16_t>(sizeof(nlattr) + filter.size_bytes());
        message.filter_attribute.nla_type = INET_DIAG_REQ_BYTECODE;
        std::copy(filter.begin(), filter.end(), message.filter);
    }
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    std::optional<ClientSocket> found;
    bool done = sendto(fd, &message, size, 0, reinterpret_cast<sockaddr *>(&kernel),
                       sizeof kernel) != static_cast<ssize_t>(size);
    failed = done;
    alignas(nlmsghdr) char answer[8192];
    while (!done) {
        ssize_t n = recv(fd, answer, sizeof answer, 0);
        if (n <= 0) {
            failed = true;
            break;
        }
        int left = static_cast<int>(n);
        for (auto *h = reinterpret_cast<nlmsghdr *>(answer); NLMSG_OK(h, left);
             h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
                // An exact question that finds nothing is answered with an error (ENOENT).
                failed = dump && h->nlmsg_type == NLMSG_ERROR;
                done = true;
                break;
            }
            const auto *m = static_cast<const inet_diag_msg *>(NLMSG_DATA(h));
            if (!found && m->idiag_inode != 0)
                found = ClientSocket{std::to_string(m->idiag_inode), m->idiag_uid};
            done = !dump;
        }
    }
    close(fd);
    return found;
}

/// The client's TCP socket by both of its ends: its own address and port, and the core's port
/// on that same address (where a local client's connection comes from). One lookup in the
/// kernel's hash table, unlike the walks over every socket that the other ways take.
std::optional<ClientSocket> by_both_ends(const Metadata &md) {
    if (md.network != Network::Tcp || md.inbound_port == 0)
        return std::nullopt;
    // A client may hold an IPv6 socket that reached an IPv4 address (v4-mapped).
    for (int family : {AF_INET, AF_INET6}) {
        std::array<std::uint8_t, 16> address{};
        if (md.source_ip.is_v6()) {
            if (family == AF_INET)
                continue;
            address = md.source_ip.to_v6().to_bytes();
        } else if (family == AF_INET6) {
            address =
                asio::ip::make_address_v6(asio::ip::v4_mapped, md.source_ip.to_v4()).to_bytes();
        } else {
            auto v4 = md.source_ip.to_v4().to_bytes();
            std::copy(v4.begin(), v4.end(), address.begin());
        }
        inet_diag_sockid id{};
        id.idiag_sport = htons(md.source_port);
        id.idiag_dport = htons(md.inbound_port);
        std::memcpy(id.idiag_src, address.data(), sizeof id.idiag_src);
        std::memcpy(id.idiag_dst, address.data(), sizeof id.idiag_dst);
        id.idiag_cookie[0] = id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
        bool failed = false;
        if (auto s = ask_kernel(family, IPPROTO_TCP, id, {}, failed))
            return s;
    }
    return std::nullopt;
}

/// Every socket of one family and protocol whose local port is the client's: the kernel
/// filters (though it walks all its sockets to do so).
std::optional<ClientSocket> by_local_port(int family, int protocol, std::uint16_t port,
                                          bool &failed) {
    // "local port equals": on to the end (accept), else past it (reject).
    const inet_diag_bc_op filter[2] = {
        {INET_DIAG_BC_S_EQ, sizeof filter, sizeof filter + 4},
        {0, 0, port},
    };
    return ask_kernel(family, protocol, inet_diag_sockid{}, filter, failed);
}

} // namespace

std::optional<ClientSocket> find_client_socket(const Metadata &md) {
    if (auto s = by_both_ends(md))
        return s;
    const bool udp = md.network == Network::Udp;
    bool failed = false;
    for (int family : {AF_INET, AF_INET6}) {
        auto s = by_local_port(family, udp ? IPPROTO_UDP : IPPROTO_TCP, md.source_port, failed);
        if (s)
            return s;
        if (failed)
            break;
    }
    if (!failed)
        return std::nullopt; // the kernel answered for both families: no such socket
    for (const char *t :
         {udp ? "/proc/net/udp" : "/proc/net/tcp", udp ? "/proc/net/udp6" : "/proc/net/tcp6"})
        if (auto s = from_table(t, md.source_port))
            return s;
    return std::nullopt;
}

} // namespace core
