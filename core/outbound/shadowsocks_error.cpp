/*
 * Gives ShadowsocksError a boost::system error category named "shadowsocks", so these codes travel
 * as ordinary error_code values and print readable messages.
 */
#include "outbound/shadowsocks_error.h"

#include <string>

namespace core {

namespace {
// Sits in an anonymous namespace: callers reach its one instance only through
// shadowsocks_category.
class Category final : public boost::system::error_category {
public:
    const char *name() const noexcept override { return "shadowsocks"; }
    std::string message(int ev) const override {
        switch (static_cast<ShadowsocksError>(ev)) {
        case ShadowsocksError::authentication_failed:
            return "Shadowsocks: the server's data does not authenticate (wrong password or "
                   "cipher?)";
        case ShadowsocksError::bad_length:
            return "Shadowsocks: the server sent a chunk longer than allowed";
        case ShadowsocksError::truncated:
            return "Shadowsocks: the server ended the stream in the middle of a chunk";
        case ShadowsocksError::no_answer:
            return "Shadowsocks: the server closed the connection without answering (wrong "
                   "password or cipher, or the target is unreachable)";
        case ShadowsocksError::foreign_response:
            return "Shadowsocks: the server's response does not answer this request";
        case ShadowsocksError::clock_skew:
            return "Shadowsocks: the server's clock differs from ours by more than 30 seconds "
                   "(2022 methods refuse that as a replay)";
        }
        // Reached only by a value outside the enum, such as one made by a raw cast; the number is
        // kept in the text.
        return "Shadowsocks: error " + std::to_string(ev);
    }
};
} // namespace

const boost::system::error_category &shadowsocks_category() {
    // A function-local static, built once on first call and thread-safe to initialise; every
    // error_code shares it, which category comparisons by identity depend on.
    static const Category category;
    return category;
}

} // namespace core
