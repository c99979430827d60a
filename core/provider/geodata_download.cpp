#include "provider/geodata_download.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

#include "common/ascii.h"
#include "provider/http_fetcher.h"
#include "transport/http_url.h"

namespace core {

namespace {

bool geodata_loopback_host(const std::string &host) {
    if (ascii_lower(host) == "localhost")
        return true;
    error_code ec;
    auto address = asio::ip::make_address(host, ec);
    return !ec && address.is_loopback();
}

void geodata_write_file(const std::filesystem::path &path, const std::string &data) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        throw std::runtime_error("cannot write " + path.string() + ": " + std::strerror(errno));
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            int error = errno;
            ::close(fd);
            throw std::runtime_error("cannot write " + path.string() + ": " +
                                     std::strerror(error));
        }
        done += static_cast<std::size_t>(n);
    }
    bool synced = ::fsync(fd) == 0;
    if (::close(fd) != 0 || !synced)
        throw std::runtime_error("cannot write " + path.string() + ": " + std::strerror(errno));
}

} // namespace

awaitable<void> download_geodata(GeoDataDownload download, const DialContext &ctx) {
    auto url = parse_http_url(download.url);
    if (!url)
        throw std::runtime_error("not an http(s) URL");
    if (!url->https && !geodata_loopback_host(url->host))
        throw std::runtime_error("only https URLs are fetched");
    HttpFetcher::Options options;
    options.body_limit = download.size_limit;
    // One deadline for the whole transfer: a full GeoIP.dat takes minutes on a slow line.
    options.timeout = std::chrono::minutes(5);
    std::string body = co_await HttpFetcher::get(download.url, ctx, options);
    if (body.empty())
        throw std::runtime_error("the answer is empty");

    // Unique per process and download: the delay service may fetch beside the core.
    static std::atomic<unsigned> serial{0};
    auto temporary = download.file;
    temporary += ".download-" + std::to_string(::getpid()) + "-" + std::to_string(++serial);
    std::error_code ec;
    try {
        // A path the document gives may name a folder of the working directory not made yet.
        std::filesystem::create_directories(download.file.parent_path());
        geodata_write_file(temporary, body);
        body = std::string(); // the check maps the file; no second copy in memory
        if (download.check)
            download.check(temporary);
        std::filesystem::rename(temporary, download.file);
    } catch (const std::filesystem::filesystem_error &e) {
        std::filesystem::remove(temporary, ec);
        throw std::runtime_error("cannot replace " + download.file.string() + ": " +
                                 e.code().message());
    } catch (...) {
        std::filesystem::remove(temporary, ec);
        throw;
    }
}

} // namespace core
