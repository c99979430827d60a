#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace core {

/// Where a provider keeps its file: always inside the working directory.
class ProviderPath {
public:
    /// The absolute file for `path` (relative to `work_dir`, or absolute inside it);
    /// nullopt when it would leave the working directory, through ".." or a symbolic link.
    static std::optional<std::filesystem::path> confine(const std::filesystem::path &work_dir,
                                                        const std::string &path);
    /// The path used when a provider names none: derived from its URL, so two providers of
    /// the same URL share the file and a name never becomes part of a path.
    static std::string default_for(const std::string &kind, const std::string &url);
};

} // namespace core
