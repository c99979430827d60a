// What an embedding app relies on to keep its core to itself: the delay service behind the
// secret of the document it serves, and documents that cannot open the proxy ports to the
// local network before the app's user agreed.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <netinet/in.h>

#include "api/controller.h"
#include "api/delay_api.h"
#include "test_support.h"

namespace core::test {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

const char *kDelayDocument = "secret: first-secret\nproxies: [{name: Only, type: direct}]\n";

Headers bearer(const std::string &secret) {
    return {{"Authorization", "Bearer " + secret}};
}

TEST(DelayServiceSecret, EveryRequestNeedsTheServedDocumentsSecret) {
    CoreHarness delay(kDelayDocument, true);
    auto port = delay.api_port();
    auto other = delay.dir().write("other.yaml", "secret: second-secret\nproxies: []\n");
    const std::string reload_body = "{\"path\":\"" + other.string() + "\"}";

    struct Case {
        const char *name;
        std::string method, target, body;
        Headers headers;
        int status;
    } cases[] = {
        {"no secret", "GET", "/", "", {}, 401},
        {"wrong secret", "GET", "/", "", bearer("guess"), 401},
        {"secret as a prefix", "GET", "/", "", bearer("first-secret-and-more"), 401},
        {"token in the query is for WebSockets only", "GET", "/?token=first-secret", "", {}, 401},
        {"not Bearer", "GET", "/", "", {{"Authorization", "first-secret"}}, 401},
        {"delay without", "GET", "/delay?name=Only&timeout=1s&url=http%3A%2F%2F127.0.0.1%3A1%2F", "",
         {}, 401},
        {"check without", "PUT", "/check-config", reload_body, {}, 401},
        {"reload without", "PUT", "/reload-config", reload_body, {}, 401},
        {"preflight needs none", "OPTIONS", "/delay", "", {}, 204},
        {"right secret", "GET", "/", "", bearer("first-secret"), 200},
        {"check with it", "PUT", "/check-config", reload_body, bearer("first-secret"), 200},
    };
    for (const auto &c : cases) {
        auto r = http_request(port, c.method, c.target, c.body, c.headers);
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
        if (c.status == 401) {
            auto body = json::parse(r.body);
            ASSERT_TRUE(body && body->find("error")) << c.name << ": " << r.body;
        }
    }
    // Nothing refused was loaded: the first document still decides.
    EXPECT_EQ(delay.api("GET", "/", {}, bearer("second-secret")).status, 401);

    // A reload makes the new document's secret the one asked for.
    ASSERT_EQ(delay.api("PUT", "/reload-config", reload_body, bearer("first-secret")).status, 200);
    EXPECT_EQ(delay.api("GET", "/", {}, bearer("first-secret")).status, 401);
    EXPECT_EQ(delay.api("GET", "/", {}, bearer("second-secret")).status, 200);
}

TEST(DelayServiceSecret, ADocumentWithoutSecretAsksForNone) {
    CoreHarness delay("proxies: [{name: Only, type: direct}]\n", true);
    EXPECT_EQ(delay.api("GET", "/").status, 200);
    EXPECT_EQ(delay.api("GET", "/", {}, bearer("anything")).status, 200);
}

bool accepts_on(const std::string &host, std::uint16_t port) {
    asio::io_context io;
    tcp::socket s(io);
    error_code ec;
    s.connect(tcp::endpoint(asio::ip::make_address(host), port), ec);
    return !ec;
}

/// A core started as the app starts it: LAN access only with the user's consent.
class ConsentCore {
public:
    explicit ConsentCore(const std::string &extra) : mixed_(free_port()) {
        dir_.write("config.yaml", document(extra));
        CoreOptions o;
        o.work_dir = dir_.path();
        o.config_file = "config.yaml";
        o.log_file = "clash.log";
        o.api_listen = "127.0.0.1:0";
        o.lanes = 1;
        o.lan_needs_consent = true;
        service_ = std::make_unique<CoreService>(o);
        service_->start(Controller::make);
    }
    ~ConsentCore() { service_->stop(); }

    std::string document(const std::string &extra) const {
        return "mixed-port: " + std::to_string(mixed_) + "\nsecret: s\n" + extra;
    }
    HttpReply api(const std::string &method, const std::string &target,
                  const std::string &body = {}) {
        return http_request(service_->api_port(), method, target, body, bearer("s"));
    }
    bool reported_allow_lan() {
        auto configs = json::parse(api("GET", "/configs").body);
        return configs && configs->find("allow-lan")->as_bool();
    }
    std::string log_text() const {
        std::ifstream in(dir_.path() / "clash.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::uint16_t mixed_port() const { return mixed_; }
    const TempDir &dir() const { return dir_; }

private:
    TempDir dir_;
    std::uint16_t mixed_;
    std::unique_ptr<CoreService> service_;
};

std::size_t count_of(const std::string &text, const std::string &part) {
    std::size_t n = 0;
    for (auto pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1))
        ++n;
    return n;
}

const char *kNotAllowed = "allow-lan is set by the configuration but devices on the local "
                          "network were not allowed: listening on 127.0.0.1 only";

TEST(LanConsent, DocumentsKeepThePortsOnLoopbackUntilTheControllerOpensThem) {
    ConsentCore core("allow-lan: true\nbind-address: '*'\n");
    EXPECT_TRUE(accepts_on("127.0.0.1", core.mixed_port()));
    EXPECT_FALSE(core.reported_allow_lan());
    EXPECT_EQ(count_of(core.log_text(), kNotAllowed), 1u);

    // A reload that reopens the ports keeps them on loopback as well, and says why once more.
    auto same = core.dir().write("same.yaml", core.document("allow-lan: true\n"));
    ASSERT_EQ(core.api("PUT", "/configs?force=true", "{\"path\":\"" + same.string() + "\"}").status,
              204);
    EXPECT_FALSE(core.reported_allow_lan());
    EXPECT_EQ(count_of(core.log_text(), kNotAllowed), 2u);
    // A reload that keeps the ports does not apply the document's, nor speak of them.
    ASSERT_EQ(core.api("PUT", "/configs", "{\"path\":\"" + same.string() + "\"}").status, 204);
    EXPECT_EQ(count_of(core.log_text(), kNotAllowed), 2u);
    // A document that does not ask for the local network is not worth a line.
    auto plain = core.dir().write("plain.yaml", core.document(""));
    ASSERT_EQ(
        core.api("PUT", "/configs?force=true", "{\"path\":\"" + plain.string() + "\"}").status,
        204);
    EXPECT_EQ(count_of(core.log_text(), kNotAllowed), 2u);

    auto lan = lan_ipv4_address();
    if (lan) {
        EXPECT_FALSE(accepts_on(*lan, core.mixed_port()));
    }
    // The consent comes through the controller, behind its secret.
    ASSERT_EQ(core.api("PATCH", "/configs", "{\"allow-lan\":true,\"bind-address\":\"*\"}").status,
              204);
    EXPECT_TRUE(core.reported_allow_lan());
    if (lan) {
        EXPECT_TRUE(accepts_on(*lan, core.mixed_port()));
    }
    // Reopened by a document again: back on loopback.
    ASSERT_EQ(core.api("PUT", "/configs?force=true", "{\"path\":\"" + same.string() + "\"}").status,
              204);
    EXPECT_FALSE(core.reported_allow_lan());
    if (lan) {
        EXPECT_FALSE(accepts_on(*lan, core.mixed_port()));
    }
}

TEST(LanConsent, APayloadCannotOpenThemEither) {
    ConsentCore core("");
    std::string payload = core.document("allow-lan: true\n");
    std::string escaped;
    for (char ch : payload)
        escaped += ch == '\n' ? std::string("\\n") : std::string(1, ch);
    ASSERT_EQ(
        core.api("PUT", "/configs?force=true", "{\"payload\":\"" + escaped + "\"}").status, 204);
    EXPECT_FALSE(core.reported_allow_lan());
    EXPECT_EQ(count_of(core.log_text(), kNotAllowed), 1u);
}

} // namespace
} // namespace core::test
