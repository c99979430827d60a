/*
 * Serves static dashboard files from the external-ui folder under /ui/: only GET and HEAD, with
 * the path confined first to the working directory and then to that folder, a directory mapped to
 * its index.html, and a content type picked from the file extension. Every refusal, bad method or
 * missing file gets the same JSON 404.
 */
#include "api/ui_files.h"

#include <fstream>
#include <sstream>

#include "common/json.h"
#include "provider/provider_path.h"

namespace core {

namespace fs = std::filesystem;

namespace {
HttpResult not_found() {
    return json_result(404, json::Value(json::Object{{"message", "Resource not found"}}).dump());
}

std::string content_type(const fs::path &file) {
    static const std::pair<const char *, const char *> types[] = {
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".webmanifest", "application/manifest+json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".ico", "image/x-icon"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},
        {".txt", "text/plain; charset=utf-8"},
        {".wasm", "application/wasm"},
    };
    // Matching is exact and case-sensitive on the last extension, so "APP.JS" or a file with no
    // extension is sent as application/octet-stream.
    std::string ext = file.extension().string();
    for (const auto &[e, t] : types)
        if (ext == e)
            return t;
    return "application/octet-stream";
}
} // namespace

bool UiFiles::wants(const HttpRequest &request) {
    return request.path == "/ui" || request.path.rfind("/ui/", 0) == 0;
}

HttpResult UiFiles::serve(const fs::path &work_dir, const std::string &external_ui,
                          const HttpRequest &request) {
    if (external_ui.empty() || (request.method != "GET" && request.method != "HEAD"))
        return not_found();
    auto root = ProviderPath::confine(work_dir, external_ui);
    if (!root)
        return not_found();
    // A bare /ui is redirected to /ui/ so relative links in the index resolve inside the folder.
    if (request.path == "/ui") {
        HttpResult r;
        r.status = 301;
        r.content_type = "text/plain";
        r.headers.emplace_back("Location", "/ui/");
        return r;
    }
    // Past the /ui case the path starts with "/ui/"; this drops that prefix and any extra leading
    // slashes, e.g. "/ui//js/app.js" gives "js/app.js".
    std::string rest = request.path.substr(4);
    rest.erase(0, rest.find_first_not_of('/'));
    fs::path file = *root;
    if (!rest.empty()) {
        // Decoded paths may hold "..": confine again against the folder itself.
        auto inside = ProviderPath::confine(*root, rest);
        if (!inside)
            return not_found();
        file = *inside;
    }
    std::error_code ec;
    // Errors from these checks land in ec; a path that does not exist is not a regular file and so
    // ends in 404.
    if (fs::is_directory(file, ec))
        file /= "index.html";
    if (!fs::is_regular_file(file, ec))
        return not_found();
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return not_found();
    std::stringstream ss;
    ss << in.rdbuf();
    HttpResult r;
    r.status = 200;
    r.content_type = content_type(file);
    // HEAD still reads the file but sends an empty body with the same content type.
    r.body = request.method == "HEAD" ? std::string() : ss.str();
    return r;
}

} // namespace core
