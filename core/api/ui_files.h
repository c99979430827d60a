#pragma once
#include <filesystem>
#include <string>

#include "api/http_types.h"

namespace core {

/// Serves `external-ui` (a folder inside the working directory) under /ui/ for web
/// dashboards. Nothing outside that folder is ever read.
class UiFiles {
public:
    /// True when the request is for /ui or below.
    static bool wants(const HttpRequest &request);
    static HttpResult serve(const std::filesystem::path &work_dir, const std::string &external_ui,
                            const HttpRequest &request);
};

} // namespace core
