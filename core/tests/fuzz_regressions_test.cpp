// Inputs the fuzzers once failed on, replayed on every test run under the sanitizers of
// whatever build runs the tests: config documents must be read or refused with a reason;
// rule-provider documents the line reader once misread must be left to yaml-cpp; SOCKS5 and
// HTTP-proxy inputs go through the same entries as their fuzz targets (the head
// parser, and a running core's mixed port, which must survive them and keep accepting).
#include <sys/socket.h>
#include <sys/time.h>

#include "config/config_error.h"
#include "config/config_parser.h"
#include "rules/plain_payload.h"
#include "test_support.h"
#include "transport/http_head.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

/// Calls `replay` with the contents of every regression input named `prefix`*; returns how many.
int for_each_input(const std::string &prefix,
                   const std::function<void(const std::string &)> &replay) {
    int replayed = 0;
    for (const auto &entry : fs::directory_iterator(FUZZ_REGRESSIONS)) {
        if (entry.path().filename().string().rfind(prefix, 0) != 0)
            continue;
        SCOPED_TRACE(entry.path().string());
        replay(read_file(entry.path()));
        ++replayed;
    }
    return replayed;
}

const char *kRejectAll = "mixed-port: $MIXED\nlog-level: silent\nrules: [\"MATCH,REJECT\"]\n";

/// Sends `bytes`, half-closes and reads until the core closes (2 s at most, like the fuzz
/// targets). False when the port did not accept.
bool send_to_core(std::uint16_t port, const std::string &bytes) {
    core::asio::io_context io;
    core::tcp::socket s(io);
    core::error_code ec;
    s.connect(core::tcp::endpoint(core::asio::ip::make_address("127.0.0.1"), port), ec);
    if (ec)
        return false;
    timeval tv{2, 0};
    setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(s.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    core::asio::write(s, core::asio::buffer(bytes), ec);
    s.shutdown(core::tcp::socket::shutdown_send, ec);
    char buf[4096];
    while (!ec)
        s.read_some(core::asio::buffer(buf), ec);
    return true;
}

TEST(FuzzRegressions, ConfigInputsAreReadOrRefusedWithAReason) {
    int replayed = for_each_input("fuzz_core_config", [](const std::string &text) {
        try {
            (void)core::ConfigParser::parse_text(text);
        } catch (const core::ConfigError &e) {
            EXPECT_STRNE(e.what(), "");
        }
    });
    EXPECT_GT(replayed, 0) << "no regression inputs found in " << FUZZ_REGRESSIONS;
}

// Each of these once read differently line by line than through yaml-cpp: they are left to it.
TEST(FuzzRegressions, ProviderPayloadInputsAreLeftToTheYamlReader) {
    int replayed = for_each_input("fuzz_core_provider_payload", [](const std::string &text) {
        std::vector<std::string> entries;
        EXPECT_FALSE(core::read_plain_payload(text, entries));
    });
    EXPECT_GT(replayed, 0) << "no regression inputs found in " << FUZZ_REGRESSIONS;
}

// What the proxy forwards is the serialized head: it must parse back to the same head.
void expect_head_survives_serialization(const std::string &text) {
    auto head = core::HttpHead::parse(text);
    if (!head)
        return;
    auto again = core::HttpHead::parse(head->serialize());
    ASSERT_TRUE(again) << head->serialize();
    EXPECT_EQ(again->start_line, head->start_line);
    EXPECT_EQ(again->fields, head->fields);
}

TEST(FuzzRegressions, HttpProxyInputsKeepTheCoreServing) {
    core::test::CoreHarness core(kRejectAll);
    int replayed = for_each_input("fuzz_core_http_proxy", [&](const std::string &bytes) {
        expect_head_survives_serialization(bytes);
        EXPECT_TRUE(send_to_core(core.mixed_port(), bytes));
    });
    EXPECT_GT(replayed, 0) << "no regression inputs found in " << FUZZ_REGRESSIONS;
    EXPECT_TRUE(send_to_core(core.mixed_port(), "GET http://a/ HTTP/1.1\r\n\r\n"))
        << "the mixed port stopped accepting";
}

TEST(FuzzRegressions, SocksInputsKeepTheCoreServing) {
    core::test::CoreHarness core(kRejectAll);
    // The SOCKS5 target varies what follows the version byte.
    for_each_input("fuzz_core_socks5", [&](const std::string &bytes) {
        EXPECT_TRUE(send_to_core(core.mixed_port(), std::string(1, '\x05') + bytes));
    });
    EXPECT_TRUE(send_to_core(core.mixed_port(), std::string("\x05\x01\x00", 3)))
        << "the mixed port stopped accepting";
}

// Field names that are only blanks once trimmed: the head is malformed, not a field named "".
TEST(FuzzRegressions, BlankFieldNamesAreRefused) {
    for (const char *text : {"GET / HTTP/1.1\r\n :x\r\n\r\n", "GET / HTTP/1.1\r\n\t: v\r\n\r\n",
                             "GET / HTTP/1.1\r\n\r:x\r\n\r\n", "A\n \t :x\n"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(core::HttpHead::parse(text));
    }
    auto kept = core::HttpHead::parse("GET / HTTP/1.1\r\nHost : a\r\n\r\n");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->get("Host"), "a");
}

} // namespace
