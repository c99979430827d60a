// The relay between a client and DIRECT: both legs are plain TCP, so bytes move through kernel
// pipes. Checks integrity, half-close, byte accounting and closing from the controller.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "echo_peers.h"
#include "service/idle_memory_trim.h"
#include "test_support.h"
#include "transport/relay_buffer.h"

namespace core::test {
namespace {

using namespace std::chrono_literals;

std::string random_text(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto &c : s)
        c = static_cast<char>(rng());
    return s;
}

// The copying relay's buffer: held only while bytes pass, large only for bulk relays, and only
// while few relays carry bulk data.
TEST(RelayBuffer, GrowsForBulkReadsAndIsHeldOnlyWhileBytesPass) {
    constexpr std::size_t chunk = RelayBuffer::small_size, large = RelayBuffer::large_size;
    struct Case {
        const char *what;
        std::vector<std::size_t> reads;
        bool held;              ///< after the last read
        std::size_t next_size;  ///< of the buffer held or taken next
    } cases[] = {
        {"three full reads", {chunk, chunk, chunk}, true, chunk},
        {"four full reads", {chunk, chunk, chunk, chunk}, true, large},
        {"a short read", {chunk, 100}, false, chunk},
        {"four reads of half a chunk", {9000, 9000, 9000, 9000}, false, large},
        {"a short read after bulk", {chunk, chunk, chunk, chunk, 100}, false, chunk},
        {"two chunks into a large buffer", {chunk, chunk, chunk, chunk, 2 * chunk}, true, large},
        {"less than a chunk into a large buffer", {chunk, chunk, chunk, chunk, 9000}, false, large},
    };
    for (const auto &c : cases) {
        RelayBuffer buffer;
        for (auto n : c.reads) {
            if (!buffer.held())
                buffer.take();
            ASSERT_LE(n, buffer.size()) << c.what;
            buffer.passed(n);
        }
        EXPECT_EQ(buffer.held(), c.held) << c.what;
        if (!buffer.held())
            buffer.take();
        EXPECT_EQ(buffer.size(), c.next_size) << c.what;
    }

    // Large buffers only while few relays carry bulk data: more make newcomers stay small, and
    // twice as many make the large ones shrink too, until few are left again.
    auto read_full = [](RelayBuffer &b) {
        if (!b.held())
            b.take();
        b.passed(RelayBuffer::small_size);
    };
    std::vector<std::unique_ptr<RelayBuffer>> relays;
    auto add_bulk_relays = [&](int count) {
        for (int i = 0; i < count; ++i) {
            relays.push_back(std::make_unique<RelayBuffer>());
            for (int k = 0; k < 4; ++k)
                read_full(*relays.back());
        }
        for (auto &b : relays) // everyone reads once more and sees the new count
            read_full(*b);
    };
    auto large_count = [&] {
        return std::count_if(relays.begin(), relays.end(),
                             [](auto &b) { return b->size() == RelayBuffer::large_size; });
    };
    add_bulk_relays(RelayBuffer::most_large);
    EXPECT_EQ(large_count(), RelayBuffer::most_large);
    add_bulk_relays(1);
    EXPECT_EQ(large_count(), RelayBuffer::most_large);
    EXPECT_EQ(relays.back()->size(), RelayBuffer::small_size);
    add_bulk_relays(RelayBuffer::most_large);
    EXPECT_EQ(large_count(), 0);
    relays.resize(RelayBuffer::most_large); // the others end
    for (auto &b : relays)
        read_full(*b);
    EXPECT_EQ(large_count(), RelayBuffer::most_large);
}

// A relay writing to a stream that seals fixed chunks (VMess: 16,304 bytes of payload) reads
// whole chunks: a full read is one chunk, a bulk relay's read four, never a short remainder.
TEST(RelayBuffer, ReadsWholeChunksOfADestinationThatSealsThem) {
    constexpr std::size_t unit = 16304;
    struct Case {
        const char *what;
        std::size_t unit;
        std::vector<std::size_t> reads;
        bool held;             ///< after the last read
        std::size_t next_size; ///< to read into next
    } cases[] = {
        {"a fresh buffer", unit, {}, false, unit},
        {"full reads of one chunk keep it", unit, {unit, unit, unit}, true, unit},
        {"four full reads make it bulk", unit, {unit, unit, unit, unit}, true, 4 * unit},
        {"a read short of a chunk gives it back", unit, {unit, unit - 1}, false, unit},
        {"bulk, then a short read", unit, {unit, unit, unit, unit, 4 * unit, 100}, false, unit},
        {"a unit larger than the buffer: all of it", 20000, {}, false,
         RelayBuffer::small_size},
        {"no unit", 0, {RelayBuffer::small_size}, true, RelayBuffer::small_size},
    };
    for (const auto &c : cases) {
        RelayBuffer buffer(c.unit);
        for (auto n : c.reads) {
            if (!buffer.held())
                buffer.take();
            ASSERT_LE(n, buffer.size()) << c.what;
            buffer.passed(n);
        }
        EXPECT_EQ(buffer.held(), c.held) << c.what;
        if (!buffer.held())
            buffer.take();
        EXPECT_EQ(buffer.size(), c.next_size) << c.what;
    }
}

// Memory the relays leave behind goes back to the system once per quiet spell that follows
// traffic: not while bytes move, not at a core that never moved any, not again while it stays
// quiet.
TEST(IdleMemoryTrim, TrimsOncePerQuietSpellAfterTraffic) {
    struct Case {
        const char *what;
        std::vector<std::uint64_t> moved; ///< byte totals read period by period
        std::vector<bool> trims;
    } cases[] = {
        {"never moved a byte", {0, 0, 0}, {false, false, false}},
        {"busy, then quiet for a while", {10, 20, 20, 20}, {false, false, true, false}},
        {"quiet spells after each burst",
         {5, 5, 9, 9, 9, 12, 12},
         {false, true, false, true, false, false, true}},
        {"busy throughout", {1, 2, 3, 4}, {false, false, false, false}},
    };
    for (const auto &c : cases) {
        QuietSpell quiet;
        std::vector<bool> trims;
        for (auto moved : c.moved)
            trims.push_back(quiet.began(moved));
        EXPECT_EQ(trims, c.trims) << c.what;
    }
}

TEST(PlainRelay, CarriesLargeTransfersBothWaysAndCountsThem) {
    TcpEcho echo;
    CoreHarness core("mixed-port: $MIXED\nrules: [\"MATCH,DIRECT\"]\n");
    for (std::size_t size : {std::size_t(1), std::size_t(65536), std::size_t(8 << 20) + 3}) {
        auto data = random_text(size, static_cast<unsigned>(size));
        EXPECT_TRUE(echo_through(core.mixed_port(), echo.port(), data) == data) << size;
    }
    // Totals stay with the controller after the connections ended.
    auto snapshot = core.connections();
    auto total = (8u << 20) + 3 + 65536 + 1;
    EXPECT_GE(snapshot.find("uploadTotal")->as_number(), total);
    EXPECT_GE(snapshot.find("downloadTotal")->as_number(), total);
}

TEST(PlainRelay, ManyBulkTransfersAtOnceStayIntact) {
    // More bulk streams than may get larger pipes at once: grown and default pipes side by side.
    TcpEcho echo;
    CoreHarness core("mixed-port: $MIXED\nrules: [\"MATCH,DIRECT\"]\n");
    constexpr int kStreams = 24;
    std::vector<int> intact(kStreams, 0);
    std::vector<std::thread> streams;
    for (int i = 0; i < kStreams; ++i)
        streams.emplace_back([&, i] {
            auto data = random_text(3 << 20, 100 + i);
            intact[i] = echo_through(core.mixed_port(), echo.port(), data) == data;
        });
    for (auto &t : streams)
        t.join();
    for (int i = 0; i < kStreams; ++i)
        EXPECT_TRUE(intact[i]) << "stream " << i;
}

TEST(PlainRelay, BytesSentBeforeTheRepliesAreNotLost) {
    // A client may send its greeting, its request and its first data in one go.
    TcpEcho echo;
    CoreHarness core("mixed-port: $MIXED\nrules: [\"MATCH,DIRECT\"]\n");
    asio::io_context io;
    tcp::socket s(io);
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), core.mixed_port()));
    timeval tv{10, 0};
    setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string hello = std::string("\x05\x01\x00\x05\x01\x00\x01\x7f\x00\x00\x01", 11) +
                        char(echo.port() >> 8) + char(echo.port() & 0xFF) + "early bytes";
    error_code ec;
    asio::write(s, asio::buffer(hello), ec);
    std::array<char, 12> replies{};
    asio::read(s, asio::buffer(replies), ec);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(replies[3], 0); // CONNECT succeeded
    std::string back(11, '\0');
    asio::read(s, asio::buffer(back), ec);
    EXPECT_EQ(back, "early bytes");
}

TEST(PlainRelay, HalfCloseReachesTheOriginAndTheAnswerStillArrives) {
    // The echo answers everything it got and then closes its side: the client's EOF must be
    // passed on without cutting the way back.
    TcpEcho echo;
    CoreHarness core("mixed-port: $MIXED\nrules: [\"MATCH,DIRECT\"]\n");
    asio::io_context io;
    tcp::socket s(io);
    ASSERT_TRUE(socks5_connect(s, core.mixed_port(), echo.port()));
    auto data = random_text(300000, 9);
    error_code ec;
    asio::write(s, asio::buffer(data), ec);
    s.shutdown(tcp::socket::shutdown_send, ec);
    std::string got;
    std::array<char, 65536> buf;
    while (!ec) {
        std::size_t n = s.read_some(asio::buffer(buf), ec);
        got.append(buf.data(), n);
    }
    EXPECT_EQ(ec, asio::error::eof);
    EXPECT_TRUE(got == data) << got.size();
}

TEST(PlainRelay, ClosingFromTheControllerEndsAnIdleSplicedConnection) {
    TcpEcho echo;
    CoreHarness core("mixed-port: $MIXED\nrules: [\"MATCH,DIRECT\"]\n");
    asio::io_context io;
    tcp::socket s(io);
    ASSERT_TRUE(socks5_connect(s, core.mixed_port(), echo.port()));
    error_code ec;
    asio::write(s, asio::buffer("hi", 2), ec);
    std::array<char, 2> two{};
    asio::read(s, asio::buffer(two), ec);
    ASSERT_FALSE(ec);
    EXPECT_EQ(core.api("DELETE", "/connections").status, 204);
    // The read times out after 10 s if the core never closes.
    std::array<char, 16> buf{};
    s.read_some(asio::buffer(buf), ec);
    EXPECT_TRUE(ec == asio::error::eof || ec == asio::error::connection_reset) << ec.message();
}

} // namespace
} // namespace core::test
