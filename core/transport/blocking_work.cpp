#include "transport/blocking_work.h"

#include <boost/asio/thread_pool.hpp>

namespace core {

namespace {
awaitable<void> call(const std::function<void()> &work) {
    work();
    co_return;
}

/// An I/O context's threads for blocking work: a service of the context, so that work still
/// running when the context stops is waited for before the context goes away.
class BlockingThreads final : public asio::execution_context::service {
public:
    using key_type = BlockingThreads;
    static inline asio::execution_context::id id;

    explicit BlockingThreads(asio::execution_context &context) : service(context) {}
    void shutdown() override {
        pool_.stop();
        pool_.join();
    }
    asio::thread_pool &pool() { return pool_; }

private:
    // Four: a lookup waiting on an unanswering DNS server leaves three for other names.
    asio::thread_pool pool_{4};
};
} // namespace

awaitable<void> off_io_thread(const std::function<void()> &work) {
    auto executor = co_await asio::this_coro::executor;
    auto &context = asio::query(executor, asio::execution::context);
    auto &threads = asio::use_service<BlockingThreads>(context).pool();
    co_await asio::co_spawn(threads, call(work), use_awaitable);
}

} // namespace core
