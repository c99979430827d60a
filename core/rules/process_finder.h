#pragma once
#include <string>

#include "tunnel/metadata.h"

namespace core {

/// Finds the local process that owns a client's socket through Linux /proc: the socket inode
/// from /proc/net/{tcp,udp}[6] by source address, then the process holding that inode.
class ProcessFinder {
public:
    /// Executable path, or empty when not found (another user's process, a remote client).
    static std::string find(const Metadata &md);
};

} // namespace core
