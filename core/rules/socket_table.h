#pragma once
#include <optional>
#include <string>
#include <sys/types.h>

#include "transport/metadata.h"

namespace core {

/// A local client's socket as the kernel lists it.
struct ClientSocket {
    std::string inode; ///< as /proc/<pid>/fd links name it: "socket:[<inode>]"
    uid_t uid = 0;     ///< the user that opened it
};

/// Finds the socket a local client connected with: by its own port and the core's port it
/// reached (one lookup in the kernel), else among every socket on the client's port.
std::optional<ClientSocket> find_client_socket(const Metadata &md);

} // namespace core
