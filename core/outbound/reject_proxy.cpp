#include "outbound/reject_proxy.h"

namespace core {

awaitable<StreamPtr> RejectProxy::dial(const Metadata &, const DialContext &,
                                       std::vector<std::string> &chain) {
    chain.push_back(name());
    if (drop_) {
        asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::seconds(30));
        error_code ec;
        co_await t.async_wait(ec_awaitable(ec));
    }
    throw DialError("rejected by " + name());
}

} // namespace core
