/*
 * Creates one io_context per usable CPU, up to a limit, and runs each on its own thread. When
 * there is more than one lane, each thread is pinned to its CPU and installs BulkHint callbacks
 * that let it roam over all usable CPUs and pin it again. start may follow stop, and stop joins
 * every thread.
 */
#include "service/io_lanes.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>

#include "transport/bulk_hint.h"

namespace core {

namespace {
std::vector<int> usable_cpus() {
    std::vector<int> cpus;
    cpu_set_t set;
    CPU_ZERO(&set);
    // If the affinity mask cannot be read, the list stays empty and the constructor makes one
    // unpinned lane.
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &set))
                cpus.push_back(c);
    return cpus;
}

void keep_on_cpu(pthread_t thread, int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    pthread_setaffinity_np(thread, sizeof set, &set); // best effort
}

void let_roam(pthread_t thread, const std::vector<int> &cpus) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c : cpus)
        CPU_SET(c, &set);
    pthread_setaffinity_np(thread, sizeof set, &set);
}
} // namespace

IoLanes::IoLanes(std::size_t most) {
    cpus_ = usable_cpus();
    // Lane i keeps to the i-th usable CPU; with none known, one lane that keeps to none.
    std::size_t count =
        std::min(std::max<std::size_t>(1, cpus_.size()), std::max<std::size_t>(1, most));
    // For example, four usable CPUs with most 8 give four lanes on the first four usable CPUs.
    for (std::size_t i = 0; i < count; ++i) {
        auto lane = std::make_unique<Lane>();
        lane->cpu = i < cpus_.size() ? cpus_[i] : -1;
        lanes_.push_back(std::move(lane));
    }
}

IoLanes::~IoLanes() {
    stop();
}

void IoLanes::start() {
    for (auto &lane : lanes_) {
        if (lane->thread.joinable())
            continue;
        // A loop stopped by stop must be restarted before run would block again.
        if (lane->io.stopped())
            lane->io.restart();
        lane->work.emplace(lane->io.get_executor());
        // A single lane is never pinned, so the only connection loop is not tied to one CPU.
        const bool pin = lane->cpu >= 0 && lanes_.size() > 1;
        lane->thread = std::thread([io = &lane->io, cpu = lane->cpu, pin, cpus = cpus_] {
            if (pin) {
                keep_on_cpu(pthread_self(), cpu);
                BulkHint::install({[cpus] { let_roam(pthread_self(), cpus); },
                                   [cpu] { keep_on_cpu(pthread_self(), cpu); }});
            }
            io->run();
        });
    }
}

void IoLanes::stop() {
    for (auto &lane : lanes_) {
        lane->work.reset();
        lane->io.stop();
    }
    // Every loop is told to stop before any join, so the threads wind down together.
    for (auto &lane : lanes_)
        if (lane->thread.joinable())
            lane->thread.join();
}

} // namespace core
