#pragma once
#include <filesystem>
#include <string_view>

#include "config/config.h"
#include "config/config_error.h"

namespace core {

/// Turns a Clash YAML document into a Config. Throws ConfigError.
class ConfigParser {
public:
    static Config parse_text(std::string_view yaml);
    static Config parse_file(const std::filesystem::path &file);
    /// Resolves YAML merge keys (`<<`) in place: explicit keys win, and in a sequence of
    /// maps earlier maps win. Bounded against alias bombs.
    static void resolve_merge_keys(YAML::Node &root);
};

} // namespace core
