// The local DNS server under a steady load: queries per second it keeps up with over UDP and
// the latency of each answer (send to receive, as the client sees it).
//
//   build/dev/bin/bench-core-dns-listener [queries-per-second] [seconds] [echo]
//
// With "echo" the listener is replaced by a bare UDP echo on the same kind of thread: the
// floor of this harness (generator, kernel and thread wake-ups) without any DNS work.
//
// The server runs on its own thread with a resolver whose cache holds the 1,000 names asked
// (the servers behind it are an in-process stand-in), so what is measured is the listener:
// receive, parse, cache, answer. The load generator is this program's other thread: it sends
// on a fixed schedule (query i at start + i / rate, whatever came back) from one socket,
// reads answers as they come and matches them by id, sleeping in poll() between sends.
// Both share the machine's CPUs; the generator's own cost per query is part of every figure.
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/detached.hpp>

#include "dns/dns_listener.h"

using namespace core;
using Clock = std::chrono::steady_clock;

namespace {

class InstantUpstream final : public DnsUpstream {
public:
    awaitable<DnsMessage> exchange(const DnsMessage &query, std::chrono::milliseconds) override {
        DnsMessage reply = make_dns_reply(query);
        const auto &q = query.questions.at(0);
        if (q.type == dns_type::A)
            reply.answers.push_back(
                make_address_record(q.name, asio::ip::make_address("192.0.2.1"), 600));
        co_return reply;
    }
    const std::string &describe() const override { return name_; }

private:
    std::string name_ = "instant";
};

} // namespace

int main(int argc, char **argv) {
    const int rate = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 5;
    const bool echo = argc > 3 && std::string(argv[3]) == "echo";
    Logger log;
    log.set_level(LogLevel::Silent);

    DnsResolver::Options o;
    o.nameservers.push_back(std::make_shared<InstantUpstream>());
    auto resolver = std::make_shared<DnsResolver>(std::move(o), log);

    std::vector<std::vector<std::uint8_t>> queries;
    {
        asio::io_context warm;
        asio::co_spawn(
            warm,
            [&]() -> awaitable<void> {
                for (int i = 0; i < 1000; ++i) {
                    std::string name = "host" + std::to_string(i) + ".bench.example";
                    co_await resolver->lookup(name);
                    queries.push_back(serialize_dns_message(make_dns_query(name, dns_type::A, 0)));
                }
            },
            asio::detached);
        warm.run();
    }

    asio::io_context io;
    std::shared_ptr<DnsListener> listener;
    asio::ip::udp::socket echo_socket(io);
    std::uint16_t port = 0;
    std::array<std::uint8_t, 1500> echo_buffer{};
    asio::ip::udp::endpoint echo_peer;
    std::function<void()> echo_next = [&] {
        echo_socket.async_receive_from(
            asio::buffer(echo_buffer), echo_peer, [&](error_code ec, std::size_t n) {
                if (ec)
                    return;
                echo_buffer[2] |= 0x80;
                echo_socket.send_to(asio::buffer(echo_buffer, n), echo_peer, 0, ec);
                echo_next();
            });
    };
    if (echo) {
        echo_socket.open(asio::ip::udp::v4());
        echo_socket.bind({asio::ip::make_address("127.0.0.1"), 0});
        port = echo_socket.local_endpoint().port();
        echo_next();
    } else {
        listener = DnsListener::open(
            io, asio::ip::make_address("127.0.0.1"), 0, [resolver] { return resolver; }, log);
        listener->start();
        port = listener->port();
    }
    std::thread server([&io] {
        auto work = asio::make_work_guard(io);
        io.run();
    });

    asio::io_context client_io;
    asio::ip::udp::socket client(client_io, asio::ip::udp::endpoint(asio::ip::udp::v4(), 0));
    client.connect(asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    int buffer_size = 4 << 20;
    ::setsockopt(client.native_handle(), SOL_SOCKET, SO_RCVBUF, &buffer_size, sizeof buffer_size);
    client.non_blocking(true);

    std::array<Clock::time_point, 65536> sent_at{};
    std::array<bool, 65536> waiting{};
    std::vector<double> latencies_us;
    const long total = long(rate) * seconds;
    latencies_us.reserve(total);
    long sent = 0, answered = 0, send_failed = 0;
    std::array<std::uint8_t, 1500> in{};
    auto receive_all = [&] {
        for (;;) {
            error_code ec;
            std::size_t n = client.receive(asio::buffer(in), 0, ec);
            if (ec)
                return;
            if (n < 12)
                continue;
            std::uint16_t id = static_cast<std::uint16_t>(in[0] << 8 | in[1]);
            if (!waiting[id])
                continue;
            waiting[id] = false;
            ++answered;
            latencies_us.push_back(
                std::chrono::duration<double, std::micro>(Clock::now() - sent_at[id]).count());
        }
    };

    const auto start = Clock::now();
    const auto end = start + std::chrono::seconds(seconds);
    while (sent < total) {
        auto now = Clock::now();
        long due = std::min<long>(
            total, long(std::chrono::duration<double>(now - start).count() * rate) + 1);
        for (; sent < due; ++sent) {
            auto &q = queries[sent % queries.size()];
            std::uint16_t id = static_cast<std::uint16_t>(sent);
            q[0] = static_cast<std::uint8_t>(id >> 8);
            q[1] = static_cast<std::uint8_t>(id & 0xff);
            sent_at[id] = Clock::now();
            waiting[id] = true;
            error_code ec;
            client.send(asio::buffer(q), 0, ec);
            send_failed += ec ? 1 : 0;
        }
        receive_all();
        if (now > end + std::chrono::seconds(1))
            break;
        // Sleep until the next send is due or an answer arrives.
        auto next = start + std::chrono::duration_cast<Clock::duration>(
                                std::chrono::duration<double>(double(sent) / rate));
        auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(next - Clock::now());
        if (wait.count() > 0) {
            pollfd p{client.native_handle(), POLLIN, 0};
            timespec ts{0, static_cast<long>(wait.count())};
            ::ppoll(&p, 1, &ts, nullptr);
        }
    }
    // The last answers.
    auto drain_until = Clock::now() + std::chrono::milliseconds(300);
    while (Clock::now() < drain_until) {
        pollfd p{client.native_handle(), POLLIN, 0};
        ::poll(&p, 1, 10);
        receive_all();
    }
    double took = std::chrono::duration<double>(Clock::now() - start).count() - 0.3;

    if (listener)
        listener->stop();
    io.stop();
    server.join();

    std::sort(latencies_us.begin(), latencies_us.end());
    auto pct = [&](double p) {
        return latencies_us.empty()
                   ? 0.0
                   : latencies_us[std::min(latencies_us.size() - 1,
                                           std::size_t(p * double(latencies_us.size())))];
    };
    std::printf("%s: offered %d queries/s for %d s: sent %ld, answered %ld (%.0f/s), lost %ld, "
                "send errors %ld\n",
                echo ? "bare UDP echo" : "DNS listener", rate, seconds, sent, answered,
                double(answered) / took, sent - answered, send_failed);
    std::printf("latency: p50 %.0f us, p99 %.0f us, p99.9 %.0f us, max %.0f us\n", pct(0.50),
                pct(0.99), pct(0.999), latencies_us.empty() ? 0.0 : latencies_us.back());
    return 0;
}
