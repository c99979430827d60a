#pragma once
#include <string>

#include "transport/metadata.h"

namespace core {

/// Finds the local process that owns a client's socket: the socket from the kernel (see
/// find_client_socket), then the process holding it, from /proc. The processes found last
/// are looked at first; the walk over every process takes milliseconds.
class ProcessFinder {
public:
    /// Executable path, or empty when not found (another user's process, a remote client).
    static std::string find(const Metadata &md);
};

} // namespace core
