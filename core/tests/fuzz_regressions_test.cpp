// Inputs the fuzzers once crashed on, replayed on every test run: each must be read or
// refused with a reason, under the sanitizers of whatever build runs the tests.
#include "config/config_error.h"
#include "config/config_parser.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(FuzzRegressions, ConfigInputsAreReadOrRefusedWithAReason) {
    int replayed = 0;
    for (const auto &entry : fs::directory_iterator(FUZZ_REGRESSIONS)) {
        if (entry.path().filename().string().rfind("fuzz_core_config", 0) != 0)
            continue;
        SCOPED_TRACE(entry.path().string());
        const std::string text = read_file(entry.path());
        try {
            (void)core::ConfigParser::parse_text(text);
        } catch (const core::ConfigError &e) {
            EXPECT_STRNE(e.what(), "");
        }
        ++replayed;
    }
    EXPECT_GT(replayed, 0) << "no regression inputs found in " << FUZZ_REGRESSIONS;
}

} // namespace
