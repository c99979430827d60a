#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "api/http_types.h"
#include "common/logger.h"

namespace core {

/// Who may call one of the core's HTTP APIs, and from where. Any web page the user visits
/// can send requests to 127.0.0.1, and DNS rebinding can make a page's own name point there:
/// so the Host must name this machine (or the bound address), an Origin must be the API's
/// own or one the document lists, and without a secret only this machine's peers are served.
struct WebAccess {
    std::string secret; ///< empty: the API asks for none
    std::vector<std::string> allow_origins;
    bool allow_private_network = false;

    /// Why `request` is refused, or nullopt when it may be served. A refusal is logged,
    /// naming `api` and the Host or Origin refused.
    std::optional<std::string> refusal(const HttpRequest &request, std::string_view api,
                                       Logger &log) const;
    /// CORS headers for a request that passed `refusal`: the allowed Origin echoed (or "*"
    /// when the document allows any), and for a preflight the methods, headers and the
    /// private-network grant when the document gives it.
    void add_cors(HttpResult &result, const HttpRequest &request) const;
};

/// A document an API is asked to load: `path` (relative to `work_dir`, or absolute) when it
/// stays inside the working directory, else nullopt and a log line.
std::optional<std::filesystem::path> reload_path(const std::filesystem::path &work_dir,
                                                 const std::string &path, Logger &log);

} // namespace core
