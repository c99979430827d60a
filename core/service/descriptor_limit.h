#pragma once
#include <cstddef>

namespace core {

/// Raises this process's soft limit on open descriptors to its hard limit (desktops often
/// start programs with a soft limit of 1,024, which a browser's connections use up), and
/// returns the soft limit now in force.
std::size_t raise_descriptor_limit();

/// How many client connections fit in `descriptors`: each relay holds its two sockets and
/// the two pipes of its splices, and some are kept for listeners, files and name lookups.
std::size_t connections_for_descriptors(std::size_t descriptors);

} // namespace core
