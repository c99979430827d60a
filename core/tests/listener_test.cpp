// Inbound listeners and the program as users run them: separate HTTP and SOCKS ports,
// allow-lan binding, streaming through the HTTP port, stalled handshakes, idle relays, the
// dashboard folder, IPv6 switched at run time, and a clean stop on SIGTERM.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <pthread.h>
#include <sched.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "common/utf8.h"
#include "inbound/listener.h"
#include "test_support.h"

namespace core::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Each key is replaced wherever it occurs, searching again from the start after every replacement;
// for example, "port: $HTTP" with {"$HTTP", 8080} becomes "port: 8080". Keys are applied in the
// map's sorted order, so a key that is a prefix of another (such as "$HTTP" and "$HTTPS") would
// eat part of the longer one first. Keep the keys free of such overlaps.
std::string with_ports(std::string text, std::map<std::string, std::uint16_t> ports) {
    for (const auto &[key, port] : ports)
        for (auto pos = text.find(key); pos != std::string::npos; pos = text.find(key))
            text.replace(pos, key.size(), std::to_string(port));
    return text;
}

/// True once the core tracks no connection (within a few seconds).
bool eventually_empty(CoreHarness &core) {
    // This makes 100 tries 50 ms apart, so it gives up after about five seconds. A snapshot with
    // no "connections" field counts as not empty and keeps the poll going.
    for (int i = 0; i < 100; ++i) {
        const json::Value snapshot = core.connections();
        const auto *list = snapshot.find("connections");
        if (list && list->as_array().empty())
            return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// Each call makes a blocking connect on its own io_context and reports only whether it succeeded;
// the socket closes on return. The host must be a literal address, since make_address throws on
// anything else.
bool can_connect(const std::string &host, std::uint16_t port) {
    asio::io_context io;
    tcp::socket s(io);
    error_code ec;
    s.connect(tcp::endpoint(asio::ip::make_address(host), port), ec);
    return !ec;
}

// Origin answers each GET with "origin:" followed by the path, so a matching body proves the
// request went all the way through the core. Both ports come from free_port and are written into
// the config through with_ports.
TEST(Listeners, SeparateHttpAndSocksPorts) {
    Origin origin;
    auto http = free_port(), socks = free_port();
    CoreHarness core(
        with_ports("port: $HTTP\nsocks-port: $SOCKS\n", {{"$HTTP", http}, {"$SOCKS", socks}}));
    EXPECT_EQ(fetch_absolute(http, "127.0.0.1", origin.port(), "/a"), "origin:/a");
    EXPECT_EQ(fetch_connect(http, "127.0.0.1", origin.port(), "/b"), "origin:/b");
    EXPECT_EQ(fetch_socks5(socks, "127.0.0.1", origin.port(), "/c"), "origin:/c");
    EXPECT_EQ(fetch_socks4a(socks, "localhost", origin.port(), "/d"), "origin:/d");
    // Each port speaks only its own protocol.
    EXPECT_EQ(fetch_socks5(http, "127.0.0.1", origin.port(), "/e"), "");
    EXPECT_EQ(fetch_absolute(socks, "127.0.0.1", origin.port(), "/f"), "");
    // The controller must report back the same two ports it was started with.
    auto configs = parse(core.api("GET", "/configs").body);
    EXPECT_EQ(configs.find("port")->as_number(), http);
    EXPECT_EQ(configs.find("socks-port")->as_number(), socks);
}

TEST(Listeners, AllowLanDecidesTheBoundAddress) {
    struct Case {
        bool allow_lan;
        std::string bind, expected;
    } cases[] = {
        {false, "*", "127.0.0.1"}, {false, "0.0.0.0", "127.0.0.1"},
        {true, "*", "0.0.0.0"},    {true, "127.0.0.1", "127.0.0.1"},
        {true, "::", "::"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Listener::bind_address(c.allow_lan, c.bind).to_string(), c.expected)
            << c.allow_lan << " " << c.bind;

    // The second half needs a real non-loopback IPv4 address: loopback must always connect, and
    // the LAN address only when allow-lan is on.
    auto lan = lan_ipv4_address();
    if (!lan)
        GTEST_SKIP() << "this machine has no non-loopback IPv4 address";
    for (bool allow : {false, true}) {
        // "$MIXED" is not filled in by with_ports here; the port actually used is read back
        // through mixed_port().
        CoreHarness core(std::string("mixed-port: $MIXED\nallow-lan: ") +
                         (allow ? "true" : "false") + "\n");
        EXPECT_TRUE(can_connect("127.0.0.1", core.mixed_port()));
        EXPECT_EQ(can_connect(*lan, core.mixed_port()), allow) << "allow-lan " << allow;
    }
}

TEST(Listeners, APortTakenElsewhereIsReportedWhateverTheLanes) {
    // With several lanes the port is shared by a group of sockets; a port another program
    // (or another core) holds must still be refused, not joined.
    for (int lanes : {1, 2}) {
        // Binding port 0 lets the system choose a port. The acceptor stays open for the whole try
        // block, so the port is really held while the core starts.
        asio::io_context io;
        tcp::acceptor other(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        auto taken = other.local_endpoint().port();
        try {
            // Starting on the held port must throw, and the message must contain "port in use";
            // reaching the next line counts as a failure.
            CoreHarness core("mixed-port: " + std::to_string(taken) + "\n", false, lanes);
            ADD_FAILURE() << "started on a taken port with " << lanes << " lane(s)";
        } catch (const std::exception &e) {
            EXPECT_NE(std::string(e.what()).find("port in use"), std::string::npos) << e.what();
        }
    }
    // The second check uses two cores, both with two lanes, so the refusal cannot come from a port
    // held by an unrelated program.
    CoreHarness first("mixed-port: $MIXED\n", false, 2);
    try {
        CoreHarness second("mixed-port: " + std::to_string(first.mixed_port()) + "\n", false, 2);
        ADD_FAILURE() << "a second core joined the first one's port";
    } catch (const std::exception &e) {
        EXPECT_NE(std::string(e.what()).find("port in use"), std::string::npos) << e.what();
    }
}

TEST(Listeners, ClientsOnEveryCpuAreServed) {
    // Each lane's socket takes the connections arriving on its CPU: clients kept on each CPU
    // in turn reach every lane.
    Origin origin;
    CoreHarness core("mixed-port: $MIXED\n", false, 2);
    // The test walks the CPUs this process may run on and stops after four of them, so it stays
    // short on large machines.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    int tried = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && tried < 4; ++cpu) {
        if (!CPU_ISSET(cpu, &allowed))
            continue;
        ++tried;
        std::string got;
        // `got` is captured by reference, but only the client thread writes it and the thread is
        // joined before `got` is read, so no other synchronisation is needed. Pinning the thread
        // to one CPU keeps all five connections arriving on that CPU.
        std::thread client([&] {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            pthread_setaffinity_np(pthread_self(), sizeof one, &one);
            for (int i = 0; i < 5; ++i)
                got += fetch_socks5(core.mixed_port(), "127.0.0.1", origin.port(), "/c") + ";";
        });
        client.join();
        EXPECT_EQ(got, "origin:/c;origin:/c;origin:/c;origin:/c;origin:/c;") << "cpu " << cpu;
    }
}

TEST(Listeners, StoppingWithClientsMidwayEndsCleanly) {
    // A relayed connection, one stalled in its handshake and one mid-greeting when the core
    // goes away: nothing may be left running on what was destroyed (the sanitizer builds check).
    Origin origin;
    // The core is held through a unique_ptr so it can be destroyed in the middle of the test while
    // the client sockets below stay open.
    auto core = std::make_unique<CoreHarness>("mixed-port: $MIXED\n");
    HeldTunnel relayed(core->mixed_port(), "127.0.0.1", origin.port());
    ASSERT_TRUE(relayed.ok());
    asio::io_context io;
    tcp::socket silent(io), halfway(io);
    silent.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), core->mixed_port()));
    halfway.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), core->mixed_port()));
    // The halfway client sends only the first two bytes of a greeting and then stops.
    asio::write(halfway, asio::buffer(std::string("\x05\x01", 2)));
    // The pause gives the core time to accept both raw clients before it is torn down. Afterwards
    // the held tunnel must see its close within two seconds.
    std::this_thread::sleep_for(50ms);
    core.reset();
    EXPECT_TRUE(relayed.closed_within(2s));
}

/// An origin that answers one GET with a body streamed in pieces, without Content-Length.
class StreamingOrigin {
public:
    // The origin serves exactly one connection, on a system-chosen port. The thread reads one
    // chunk as the whole request, sends a head without Content-Length, writes five pieces 50 ms
    // apart, and then shuts the socket, so the close alone marks the end of the body.
    StreamingOrigin() : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
        thread_ = std::thread([this] {
            error_code ec;
            tcp::socket s(io_);
            acceptor_.accept(s, ec);
            if (ec || stopping_)
                return;
            char buf[4096];
            s.read_some(asio::buffer(buf), ec);
            asio::write(
                s, asio::buffer(std::string("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")), ec);
            for (int i = 0; i < 5 && !ec; ++i) {
                std::this_thread::sleep_for(50ms);
                asio::write(s, asio::buffer("piece" + std::to_string(i) + "\n"), ec);
            }
            s.shutdown(tcp::socket::shutdown_both, ec);
        });
    }
    // The poke connection wakes a thread still blocked in accept; seeing stopping_, the thread
    // returns without answering. If the single connection was already served, the poke merely
    // lands in the backlog and the join still returns.
    ~StreamingOrigin() {
        stopping_ = true;
        error_code ec;
        tcp::socket poke(io_);
        poke.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port()), ec);
        thread_.join();
    }
    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

private:
    // io_ must stay declared before acceptor_, which is built on it in the initialiser list. The
    // thread is started in the constructor body, after every member, stopping_ included, is ready.
    asio::io_context io_;
    tcp::acceptor acceptor_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
};

TEST(Listeners, StreamedAnswerWithoutLengthPassesWhole) {
    StreamingOrigin origin;
    auto port = origin.port();
    CoreHarness core("mixed-port: $MIXED\n");
    asio::io_context io;
    tcp::socket s(io);
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), core.mixed_port()));
    std::string req = "GET http://127.0.0.1:" + std::to_string(port) +
                      "/stream HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    asio::write(s, asio::buffer(req));
    std::string all;
    error_code ec;
    char buf[4096];
    // The read loop runs until the core closes; a read that ends in an error returns 0, so nothing
    // extra is appended. The test passes only if the core relays until the origin closes rather
    // than stopping after the head.
    while (!ec) {
        auto n = s.read_some(asio::buffer(buf), ec);
        all.append(buf, n);
    }
    auto body = all.substr(all.find("\r\n\r\n") + 4);
    EXPECT_EQ(all.rfind("HTTP/1.1 200", 0), 0u) << all;
    EXPECT_EQ(body, "piece0\npiece1\npiece2\npiece3\npiece4\n");
}

// A name with control bytes or that is no UTF-8 is refused before it is resolved, routed or
// logged. The control-byte names are mapped in `hosts`, so only the check stops them.
TEST(Listeners, NamesThatDoNotPrintAreRefused) {
    Origin origin;
    // The names are double-quoted YAML, so "\x01", "\x7f" and "\t" become real control bytes in
    // the hosts table.
    CoreHarness core("mixed-port: $MIXED\nhosts:\n  \"ctl\\x01.test\": 127.0.0.1\n"
                     "  \"del\\x7f.test\": 127.0.0.1\n  \"tab\\t.test\": 127.0.0.1\n"
                     "  \"名字.test\": 127.0.0.1\n");
    using Fetch =
        std::string (*)(std::uint16_t, const std::string &, std::uint16_t, const std::string &);
    // Captureless lambdas convert to the Fetch pointer type, which lets all four clients share one
    // table.
    auto socks5 = [](std::uint16_t p, const std::string &h, std::uint16_t o,
                     const std::string &path) { return fetch_socks5(p, h, o, path); };
    auto absolute = [](std::uint16_t p, const std::string &h, std::uint16_t o,
                       const std::string &path) { return fetch_absolute(p, h, o, path); };
    struct Client {
        const char *name;
        Fetch fetch;
    } clients[] = {{"socks5", socks5},
                   {"socks4a", fetch_socks4a},
                   {"connect", fetch_connect},
                   {"absolute", absolute}};
    struct Case {
        std::string host;
        bool served;
    } cases[] = {
        {"名字.test", true},          {"ctl\x01.test", false}, {"del\x7f.test", false},
        {"tab\t.test", false},        {"bad\xff.test", false}, {"\xc0\xae\xc0\xae.test", false},
        {"\xed\xa0\x80.test", false},
    };
    // Every client tries every name, four times seven fetches in all. Only the first name may
    // reach the origin.
    for (const auto &client : clients)
        for (const auto &c : cases) {
            std::string body = client.fetch(core.mixed_port(), c.host, origin.port(), "/n");
            EXPECT_EQ(body == "origin:/n", c.served)
                << client.name << " " << ::testing::PrintToString(c.host) << ": " << body;
        }
    // Afterwards every line in the log must be printable UTF-8, so no refused name can have been
    // written into it raw.
    std::ifstream in(core.dir().path() / "clash.log");
    for (std::string line; std::getline(in, line);)
        EXPECT_TRUE(printable_utf8(line)) << line;
}

TEST(Listeners, IdleRelaysAreClosed) {
    Origin origin;
    CoreHarness core("mixed-port: $MIXED\n");
    // The timeout is changed on the running core, after the config has loaded. The tunnel below
    // serves one GET, then sits idle and must be closed within five seconds.
    core.service().tunnel().idle_timeout = std::chrono::seconds(1);
    HeldTunnel idle(core.mixed_port(), "127.0.0.1", origin.port());
    ASSERT_TRUE(idle.ok());
    EXPECT_EQ(idle.get("/once"), "origin:/once");
    EXPECT_TRUE(idle.closed_within(5s)) << "an idle relay stayed open";
    // Closing the relay must also remove it from the connection list the controller reports.
    EXPECT_TRUE(eventually_empty(core));
}

// A client that stalls in its handshake is closed at the deadline; others are served meanwhile.
TEST(Listeners, StalledHandshakesAreClosedAtTheDeadline) {
    Origin origin;
    CoreHarness core("mixed-port: $MIXED\n");
    // The handshake deadline is set to 300 ms on the running core, for the stalled clients opened
    // below.
    core.service().inbound_limits().handshake_timeout = 300ms;
    const std::vector<std::pair<const char *, std::string>> stalls = {
        {"nothing sent", ""},
        {"half an HTTP head", "GET http://127.0.0.1/ HTTP/1.1\r\nHost: 127."},
        {"SOCKS5 greeting only", std::string("\x05\x01\x00", 3)},
        {"SOCKS5 request cut short", std::string("\x05\x01\x00\x05\x01\x00\x01\x7f", 8)},
    };
    // For each stall, a fresh raw client connects and sends its partial bytes. A second,
    // well-behaved client must then be served while the first one is still waiting.
    for (const auto &[what, sent] : stalls) {
        asio::io_context io;
        tcp::socket s(io);
        s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), core.mixed_port()));
        if (!sent.empty())
            asio::write(s, asio::buffer(sent));
        HeldTunnel other(core.mixed_port(), "127.0.0.1", origin.port());
        ASSERT_TRUE(other.ok()) << what;
        EXPECT_EQ(other.get("/meanwhile"), "origin:/meanwhile") << what;
        // Whatever the core answered so far, then the close.
        s.non_blocking(false);
        ::timeval limit{3, 0};
        ::setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        const auto started = std::chrono::steady_clock::now();
        error_code ec;
        char buf[256];
        while (!ec)
            s.read_some(asio::buffer(buf), ec);
        EXPECT_TRUE(ec == asio::error::eof || ec == asio::error::connection_reset)
            << what << ": " << ec.message();
        // The two-second bound is measured from after the meanwhile fetch, so it limits how long
        // the close takes beyond that point.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 2s) << what;
    }
}

TEST(Controller, ExternalUiIsServedFromInsideTheWorkingDirectory) {
    // The dashboard files are written after the core has started, so they must be looked up at
    // request time.
    CoreHarness core("mixed-port: $MIXED\nexternal-ui: dashboard\nsecret: s3cret\n");
    auto dir = core.dir().path();
    fs::create_directories(dir / "dashboard/assets");
    std::ofstream(dir / "dashboard/index.html") << "<html>dash</html>";
    std::ofstream(dir / "dashboard/assets/app.js") << "let x = 1;";
    std::ofstream(dir / "private.txt") << "not for the web";
    struct Case {
        const char *target;
        int status;
        const char *body_part;
        const char *type_part;
    } cases[] = {
        {"/ui/", 200, "dash", "text/html"},
        {"/ui/index.html", 200, "dash", "text/html"},
        {"/ui/assets/app.js", 200, "let x", "javascript"},
        {"/ui/../private.txt", 404, "", ""},
        {"/ui/%2e%2e/private.txt", 404, "", ""},
        {"/ui/..%2fprivate.txt", 404, "", ""},
        {"/ui/missing.js", 404, "", ""},
        {"/ui", 301, "", ""},
    };
    // An empty body_part or type_part always matches, because find("") returns 0; only the status
    // is checked for those cases. No answer may ever contain the private file's text, whatever its
    // status.
    for (const auto &c : cases) {
        auto r = core.api("GET", c.target); // no secret: dashboards load before the login
        EXPECT_EQ(r.status, c.status) << c.target;
        EXPECT_NE(r.body.find(c.body_part), std::string::npos) << c.target;
        EXPECT_NE(r.headers["content-type"].find(c.type_part), std::string::npos) << c.target;
        EXPECT_EQ(r.body.find("not for the web"), std::string::npos) << c.target;
    }
    EXPECT_EQ(core.api("GET", "/configs").status, 401); // the API itself still needs it
}

TEST(Controller, ExternalUiOutsideTheWorkingDirectoryIsNotServed) {
    // An absolute external-ui path outside the core's directory is refused even though the folder
    // exists and has an index.
    TempDir outside;
    outside.write("index.html", "outside");
    CoreHarness core("mixed-port: $MIXED\nexternal-ui: " + outside.path().string() + "\n");
    EXPECT_EQ(core.api("GET", "/ui/").status, 404);
}

TEST(Controller, PatchConfigsAppliesIpv6) {
    CoreHarness core("mixed-port: $MIXED\nmode: rule\nproxy-groups:\n"
                     "  - {name: G, type: select, proxies: [DIRECT, REJECT]}\n");
    // Picking REJECT in group G and switching to global mode first lets each case below check that
    // these choices survive the ipv6 change.
    ASSERT_EQ(core.api("PUT", "/proxies/G", R"({"name":"REJECT"})").status, 204);
    ASSERT_EQ(core.api("PATCH", "/configs", R"({"mode":"global"})").status, 204);
    struct Case {
        std::string body;
        int status;
        bool ipv6;
    } cases[] = {
        {R"({"ipv6":true})", 204, true},
        {R"({"ipv6":"yes"})", 400, true},
        {R"({"ipv6":false})", 204, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(core.api("PATCH", "/configs", c.body).status, c.status) << c.body;
        auto configs = parse(core.api("GET", "/configs").body);
        EXPECT_EQ(configs.find("ipv6")->as_bool(), c.ipv6) << c.body;
        // The value must reach the running resolver, not just the stored config.
        EXPECT_EQ(core.service().runtime()->resolver().ipv6(), c.ipv6) << c.body;
        // Nothing else the user changed is lost on the way.
        EXPECT_EQ(configs.find("mode")->as_string(), "global") << c.body;
        EXPECT_EQ(parse(core.api("GET", "/proxies/G").body).find("now")->as_string(), "REJECT");
    }
}

TEST(Program, StopsCleanlyOnSigterm) {
    TempDir dir;
    auto api = free_port(), mixed = free_port();
    dir.write("config.yaml", "mixed-port: " + std::to_string(mixed) +
                                 "\nexternal-controller: 127.0.0.1:" + std::to_string(api) + "\n");
    // The real binary is run as a child process with the config written into its own temporary
    // directory.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::string d = dir.path().string();
        execl(CLASH_CORE_BIN, CLASH_CORE_BIN, "-d", d.c_str(), "-f", "config.yaml",
              static_cast<char *>(nullptr));
        _exit(127);
    }
    // SIGTERM is sent even if a port never came up; `up` is checked only after the child has been
    // reaped.
    bool up = wait_for_port(mixed, 5s) && wait_for_port(api, 5s);
    kill(pid, SIGTERM);
    int status = 0;
    pid_t done = 0;
    // The child's exit is polled 500 times, 10 ms apart, which gives about five seconds.
    for (int i = 0; i < 500 && done == 0; ++i) {
        done = waitpid(pid, &status, WNOHANG);
        if (done == 0)
            std::this_thread::sleep_for(10ms);
    }
    if (done == 0) {
        // A child that ignored SIGTERM is killed and reaped before the test fails, so no zombie is
        // left behind.
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "clash-core did not stop within 5 s of SIGTERM";
    }
    EXPECT_TRUE(up);
    // Death by a signal counts as an unclean stop, even if the exit code would have been 0.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // After exit, the mixed port must refuse connections, and the log must end with the stop
    // message.
    EXPECT_FALSE(can_connect("127.0.0.1", mixed));
    std::ifstream log(dir.path() / "clash.log");
    std::stringstream ss;
    ss << log.rdbuf();
    EXPECT_NE(ss.str().find("core stopped"), std::string::npos);
}

} // namespace
} // namespace core::test
