#pragma once
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>

#include "common/asio.h"

namespace core {

/// One event loop per CPU for client connections, each on a thread kept on its CPU.
///
/// The inbound ports listen with one socket per lane in a SO_REUSEPORT group whose filter
/// picks the socket by the CPU the connection arrives on; on loopback that is the CPU the
/// client runs on. Client and relay then take turns on one CPU: handing a message to a thread
/// asleep on another, idle CPU costs an inter-processor wake-up each way, and in a virtual
/// machine that is the largest part of a short connection's setup time. While a lane relays
/// bulk data (BulkHint) its thread may run on any CPU, so that it does not compete with its
/// client for one.
class IoLanes {
public:
    /// One lane per CPU this process may run on, at most `most`.
    explicit IoLanes(std::size_t most);
    ~IoLanes();
    IoLanes(const IoLanes &) = delete;
    IoLanes &operator=(const IoLanes &) = delete;

    void start();
    /// Stops the loops and joins their threads (pending handlers are dropped).
    void stop();
    std::size_t size() const { return lanes_.size(); }
    asio::io_context &context(std::size_t i) { return lanes_[i]->io; }

private:
    struct Lane {
        asio::io_context io{1};
        std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
        std::thread thread;
        int cpu = -1;
    };
    std::vector<int> cpus_;
    std::vector<std::unique_ptr<Lane>> lanes_;
};

} // namespace core
