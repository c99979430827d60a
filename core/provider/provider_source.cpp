#include "provider/provider_source.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "common/private_file.h"
#include "provider/http_fetcher.h"

namespace core {

namespace fs = std::filesystem;

std::unique_ptr<ProviderSource> ProviderSource::inline_document(std::string text) {
    auto source = std::make_unique<ProviderSource>(false, std::string(), fs::path(), 0);
    source->inline_text_ = std::move(text);
    return source;
}

std::string ProviderSource::vehicle_type() const {
    if (inline_text_)
        return "Inline";
    return http_ ? "HTTP" : "File";
}

std::string ProviderSource::origin() const {
    return inline_text_ ? std::string("its inline payload") : file_.string();
}

std::optional<std::string> ProviderSource::read_file() const {
    if (inline_text_)
        return inline_text_;
    std::ifstream in(file_, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool ProviderSource::stale() const {
    if (inline_text_)
        return false;
    std::error_code ec;
    auto written = fs::last_write_time(file_, ec);
    if (ec)
        return true;
    if (interval_s_ <= 0)
        return false;
    return fs::file_time_type::clock::now() - written >= std::chrono::seconds(interval_s_);
}

awaitable<std::string>
ProviderSource::fetch(const DialContext &ctx,
                      const std::function<void(const std::string &)> &accept) {
    if (!http_) {
        auto text = read_file();
        if (!text)
            throw std::runtime_error("cannot read " + origin());
        accept(*text);
        co_return *text;
    }
    HttpFetcher::Options options;
    options.headers = fetch_.headers;
    if (fetch_.size_limit > 0)
        options.body_limit = fetch_.size_limit;
    if (!fetch_.proxy.empty()) {
        options.via = ctx.proxies ? ctx.proxies->find(fetch_.proxy) : nullptr;
        if (!options.via)
            throw std::runtime_error("no proxy or group named '" + fetch_.proxy +
                                     "' to fetch through");
    }
    std::string body = co_await HttpFetcher::get(url_, ctx, options);
    accept(body);
    write_file(body);
    co_return body;
}

void ProviderSource::write_file(const std::string &text) const {
    // It may hold proxy passwords: owner only, and whole on disk before it replaces the old one.
    write_private_file(file_, text);
}

std::chrono::system_clock::time_point ProviderSource::updated_at() const {
    std::lock_guard lock(mutex_);
    return updated_at_;
}

void ProviderSource::touch(std::chrono::system_clock::time_point when) {
    std::lock_guard lock(mutex_);
    updated_at_ = when;
}

} // namespace core
