/*
 * Raises the open-descriptor soft limit to the hard limit, and converts a descriptor count into a
 * connection cap: 256 descriptors are held back, each connection is charged six, and at least 64
 * connections are always allowed.
 */
#include "service/descriptor_limit.h"

#include <sys/resource.h>

#include <algorithm>

namespace core {

std::size_t raise_descriptor_limit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 1024;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    // An unlimited limit counts as 1 << 20, giving (1048576 − 256) / 6 = 174720 connections.
    if (limit.rlim_cur == RLIM_INFINITY)
        return 1 << 20;
    return static_cast<std::size_t>(limit.rlim_cur);
}

std::size_t connections_for_descriptors(std::size_t descriptors) {
    constexpr std::size_t kReserved = 256;   // listeners, logs, providers, lookups, the app
    constexpr std::size_t kPerConnection = 6; // two sockets, two pipes of two ends each
    // For example, 1024 descriptors give (1024 − 256) / 6 = 128; 256 or fewer fall back to the
    // floor of 64.
    return std::max<std::size_t>(64, descriptors > kReserved
                                         ? (descriptors - kReserved) / kPerConnection
                                         : 0);
}

} // namespace core
