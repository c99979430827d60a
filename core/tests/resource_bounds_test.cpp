// What keeps the core serving under load and keeps clients on other machines away from this
// one's own services: the descriptor limit and the connection budget, UDP sessions per
// association, and the LAN guard (checked from a network namespace of the test's own).
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <thread>

#include "echo_peers.h"
#include "service/descriptor_limit.h"
#include "test_support.h"
#include "tunnel/lan_guard.h"

using namespace core;
using namespace core::test;
using namespace std::chrono_literals;

namespace {

Metadata lan_md(const std::string &source, const std::string &target, std::uint16_t port) {
    Metadata md;
    md.source_ip = asio::ip::make_address(source);
    error_code ec;
    auto ip = asio::ip::make_address(target, ec);
    if (ec)
        md.host = target;
    else
        md.destination_ip = ip;
    md.destination_port = port;
    return md;
}

std::string run_output(const std::string &command) {
    std::string out;
    if (FILE *p = ::popen(command.c_str(), "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, p))
            out += buf;
        ::pclose(p);
    }
    return out;
}

} // namespace

TEST(LanGuard, RefusesLoopbackTargetsAndCorePortsToOtherMachines) {
    Config config;
    config.mixed_port = 7890;
    config.external_controller = "0.0.0.0:9090";
    struct Case {
        const char *source;
        const char *target;
        std::uint16_t port;
        bool from_lan;
        bool refused;
    } cases[] = {
        {"127.0.0.1", "127.0.0.1", 8080, false, false}, // this machine's own programs
        {"::1", "localhost", 8080, false, false},
        {"0.0.0.0", "127.0.0.1", 8080, false, false},         // the core's own connections
        {"192.168.1.20", "127.0.0.1", 8080, true, true},      // a LAN device to loopback
        {"192.168.1.20", "127.8.9.10", 80, true, true},       // all of 127/8
        {"192.168.1.20", "::1", 80, true, true},
        {"192.168.1.20", "::ffff:127.0.0.1", 80, true, true}, // mapped loopback
        {"192.168.1.20", "0.0.0.0", 80, true, true},          // 0.0.0.0 reaches this machine
        {"192.168.1.20", "localhost", 80, true, true},
        {"192.168.1.20", "dev.LOCALHOST", 80, true, true},
        {"192.168.1.20", "example.com", 443, true, false},    // names: judged when resolved
        {"192.168.1.20", "93.184.216.34", 443, true, false},
        {"::ffff:10.0.0.2", "127.0.0.1", 80, true, true},
    };
    for (const auto &c : cases) {
        auto md = lan_md(c.source, c.target, c.port);
        SCOPED_TRACE(std::string(c.source) + " -> " + c.target);
        EXPECT_EQ(LanGuard::from_lan(md), c.from_lan);
        EXPECT_EQ(LanGuard::from_lan(md) && !LanGuard::refusal(md, config).empty(), c.refused);
    }
}

TEST(DescriptorLimit, ConnectionsFitTheLimit) {
    EXPECT_EQ(connections_for_descriptors(100), 64u); // never fewer than a small floor
    EXPECT_EQ(connections_for_descriptors(1024), (1024u - 256) / 6);
    EXPECT_GT(connections_for_descriptors(20000) * 6, 19000u - 256);
}

// 1,500 relays at once need some 9,000 descriptors: far past the 1,024 a desktop session
// often gives a program, all served once the core raises its own soft limit.
TEST(DescriptorLimit, ServesManyConnectionsUnderALowSoftLimit) {
    std::size_t limit = raise_descriptor_limit(); // this test's own clients need some too
    if (limit < 16384)
        GTEST_SKIP() << "the hard descriptor limit (" << limit << ") is too low for this test";
    Origin origin;
    TempDir dir;
    auto api = free_port(), mixed = free_port();
    dir.write("config.yaml", "mixed-port: " + std::to_string(mixed) +
                                 "\nexternal-controller: 127.0.0.1:" + std::to_string(api) +
                                 "\nlog-level: warning\nrules:\n  - MATCH,DIRECT\n");
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        rlimit low{};
        getrlimit(RLIMIT_NOFILE, &low);
        low.rlim_cur = 1024;
        setrlimit(RLIMIT_NOFILE, &low);
        std::string d = dir.path().string();
        execl(CLASH_CORE_BIN, CLASH_CORE_BIN, "-d", d.c_str(), "-f", "config.yaml",
              static_cast<char *>(nullptr));
        _exit(127);
    }
    ASSERT_TRUE(wait_for_port(mixed, 5s));
    constexpr int kConnections = 1500;
    std::vector<std::unique_ptr<HeldTunnel>> tunnels;
    int opened = 0;
    for (int i = 0; i < kConnections; ++i) {
        tunnels.push_back(std::make_unique<HeldTunnel>(mixed, "127.0.0.1", origin.port()));
        opened += tunnels.back()->ok();
    }
    int answered = 0;
    for (auto &t : tunnels)
        answered += t->get("/held") == "origin:/held";
    tunnels.clear();
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(opened, kConnections);
    EXPECT_EQ(answered, kConnections);
}

// Datagrams to ever new destinations (a scan, a P2P client) reuse the oldest sessions
// rather than holding a socket and a buffer for each.
TEST(UdpAssociation, KeepsAtMostSoManySessions) {
    CoreHarness core("mixed-port: $MIXED\nrules:\n  - MATCH,DIRECT\n");
    UdpEcho echo;
    asio::io_context io;
    tcp::socket control(io);
    control.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), core.mixed_port()));
    std::string reply(2, '\0');
    asio::write(control, asio::buffer(std::string("\x05\x01\x00", 3)));
    asio::read(control, asio::buffer(reply));
    asio::write(control, asio::buffer(std::string("\x05\x03\x00\x01\0\0\0\0\0\0", 10)));
    reply.resize(10);
    asio::read(control, asio::buffer(reply));
    ASSERT_EQ(reply[1], 0);
    std::uint16_t relay =
        (static_cast<unsigned char>(reply[8]) << 8) | static_cast<unsigned char>(reply[9]);
    asio::ip::udp::socket udp(io, asio::ip::udp::v4());
    asio::ip::udp::endpoint to(asio::ip::make_address("127.0.0.1"), relay);
    auto send_to_port = [&](std::uint16_t port) {
        std::string packet = std::string("\0\0\0\x01\x7f\0\0\x01", 8) + char(port >> 8) +
                             char(port & 0xFF) + "ping";
        udp.send_to(asio::buffer(packet), to);
    };
    // Ports nothing listens on: each is a destination of its own.
    // Below the ephemeral range, so none is a socket of the test or the core.
    for (std::uint16_t port = 20000; port < 20300; ++port) {
        send_to_port(port);
        if (port % 32 == 0) // paced: a burst would overflow the relay socket's buffer
            std::this_thread::sleep_for(20ms);
    }
    send_to_port(echo.port());
    timeval tv{3, 0};
    setsockopt(udp.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::array<char, 2048> buf;
    ssize_t n = ::recv(udp.native_handle(), buf.data(), buf.size(), 0);
    ASSERT_GT(n, 10) << "the association stopped answering";
    EXPECT_EQ(std::string(buf.data() + 10, n - 10), "echo:ping");
    auto listed = core.connections().find("connections");
    ASSERT_TRUE(listed && listed->is_array());
    EXPECT_LE(listed->as_array().size(), 128u);
    EXPECT_GE(listed->as_array().size(), 100u);
}

// A device on the LAN (a network namespace with a veth pair of the test's own) may use the
// proxy for the world, but not to reach this machine's loopback services.
TEST(LanGuard, DeviceOnTheLanCannotReachLoopback) {
    if (geteuid() != 0 || !have_program("ip") || !have_program("curl"))
        GTEST_SKIP() << "needs root, ip and curl to make a network namespace";
    const std::string ns = "orv-lan-" + std::to_string(getpid());
    const std::string host_if = "orvh" + std::to_string(getpid() % 100000);
    const std::string lan_if = "orvl" + std::to_string(getpid() % 100000);
    const std::string host_ip = "10.213.77.1", lan_ip = "10.213.77.2";
    struct Namespace {
        std::string ns, host_if;
        ~Namespace() {
            run_output("ip link del " + host_if + " 2>/dev/null");
            run_output("ip netns del " + ns + " 2>/dev/null");
        }
    } cleanup{ns, host_if};
    run_output("ip netns add " + ns + " && ip link add " + host_if + " type veth peer name " +
               lan_if + " && ip link set " + lan_if + " netns " + ns + " && ip addr add " +
               host_ip + "/30 dev " + host_if + " && ip link set " + host_if +
               " up && ip netns exec " + ns + " ip addr add " + lan_ip + "/30 dev " + lan_if +
               " && ip netns exec " + ns + " ip link set " + lan_if + " up && ip netns exec " +
               ns + " ip link set lo up");
    if (run_output("ip netns exec " + ns + " ip -brief addr show " + lan_if)
            .find(lan_ip) == std::string::npos)
        GTEST_SKIP() << "could not make the network namespace here";

    Origin loopback_origin; // 127.0.0.1 only
    // A service on the host's LAN address, which the device may reach through the proxy.
    asio::io_context io;
    tcp::acceptor lan_origin(io, tcp::endpoint(asio::ip::make_address(host_ip), 0));
    std::thread serve([&] {
        for (int i = 0; i < 1; ++i) {
            error_code ec;
            tcp::socket s = lan_origin.accept(ec);
            if (ec)
                return;
            std::array<char, 1024> req;
            s.read_some(asio::buffer(req), ec);
            asio::write(s, asio::buffer(std::string(
                               "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: close\r\n\r\nlan!")),
                        ec);
        }
    });
    CoreHarness core("mixed-port: $MIXED\nallow-lan: true\nbind-address: '*'\n"
                     "rules:\n  - MATCH,DIRECT\n");
    auto via = [&](const std::string &url) {
        return run_output("ip netns exec " + ns + " curl -s -m 5 -o /dev/null -w '%{http_code}' -x http://" +
                          host_ip + ":" + std::to_string(core.mixed_port()) + " " + url);
    };
    auto status_of_connect = [&](const std::string &target) {
        return run_output("ip netns exec " + ns + " curl -s -m 5 -o /dev/null -w '%{http_code}' -p -x http://" +
                          host_ip + ":" + std::to_string(core.mixed_port()) + " http://" + target + "/");
    };
    const std::string loop = "127.0.0.1:" + std::to_string(loopback_origin.port());
    EXPECT_NE(via("http://" + loop + "/"), "200");
    EXPECT_NE(via("http://localhost:" + std::to_string(loopback_origin.port()) + "/"), "200");
    EXPECT_NE(status_of_connect(loop), "200");
    // The core's own port on the host's LAN address: no loops back into the core.
    EXPECT_NE(via("http://" + host_ip + ":" + std::to_string(core.mixed_port()) + "/"), "200");
    // This machine's own clients still reach loopback services.
    EXPECT_EQ(fetch_absolute(core.mixed_port(), "127.0.0.1", loopback_origin.port(), "/own"),
              "origin:/own");
    EXPECT_EQ(via("http://" + host_ip + ":" + std::to_string(lan_origin.local_endpoint().port()) + "/"),
              "200");
    error_code ignored;
    lan_origin.close(ignored);
    serve.join();
}
