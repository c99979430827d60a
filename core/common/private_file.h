#pragma once

#include <cstdio>
#include <filesystem>
#include <string_view>

namespace core {

// Files that hold the user's secrets or browsing history (provider documents with proxy
// passwords, logs naming every destination) are readable by their owner only.

/// Opens `path` for appending; a new file is created with mode 0600 and an existing one is
/// narrowed to it. Null when it cannot be opened (errno says why).
std::FILE *open_private_append(const std::filesystem::path &path);

/// Replaces `path` by `text`: written to a temporary beside it (mode 0600), synced to disk, then
/// renamed over it, so a reader or a crash sees the old or the new document whole. Throws
/// std::runtime_error naming the file and the reason.
void write_private_file(const std::filesystem::path &path, std::string_view text);

} // namespace core
