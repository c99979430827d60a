// The core's config loader: YAML text to Config.
#include <string_view>

#include <yaml-cpp/yaml.h>

#include "config/config_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char *>(data), size);
    try {
        (void)core::ConfigParser::parse_text(text);
    } catch (const core::ConfigError &e) {
        // Refusing a document is fine; refusing it without saying why is not.
        if (std::string_view(e.what()).empty())
            __builtin_trap();
    }
    return 0;
}
