// The runtime's geodata downloads: missing files at start, timed refreshes, updates on demand.
#include <stdexcept>

#include "provider/geodata_download.h"
#include "runtime/runtime.h"

namespace core {

namespace {

/// What the rules lose while a file is missing, for the failure's log line.
std::string geodata_consequence(GeoDataPlan::Kind kind) {
    switch (kind) {
    case GeoDataPlan::Kind::GeoSite:
        return "GEOSITE rules match nothing until it is there";
    case GeoDataPlan::Kind::GeoIpDat:
    case GeoDataPlan::Kind::Mmdb:
        return "GEOIP rules match only LAN addresses until it is there";
    }
    return {};
}

} // namespace

awaitable<int> Runtime::download_geodata_entries(std::vector<GeoDataPlan::Entry> entries,
                                                 std::string *errors) {
    auto self = shared_from_this();
    auto ctx = dial_context();
    int replaced = 0;
    for (const auto &entry : entries) {
        if (health_->stopped && !errors)
            break;
        try {
            // Named: g++ 12 may destroy a temporary handed to a coroutine twice.
            GeoDataDownload download = GeoDataPlan::download_of(entry);
            co_await download_geodata(std::move(download), ctx);
            // The URL may carry a token: the log names the setting instead.
            log_.info(entry.name + " downloaded from its geox-url to " + entry.file.string());
            ++replaced;
        } catch (const std::exception &e) {
            std::string why = entry.name + " could not be downloaded: " + e.what();
            if (errors)
                *errors += (errors->empty() ? "" : "; ") + why;
            log_.warn(why + (entry.exists ? "; the file in place stays in use"
                                          : "; " + geodata_consequence(entry.kind)));
        }
    }
    co_return replaced;
}

awaitable<void> Runtime::geodata_loop(std::function<void()> replaced) {
    auto self = shared_from_this();
    auto state = health_;
    auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor);
    state->timers.push_back(timer);
    const auto &config = geodata_.config();
    for (;;) {
        auto due = geodata_.due(config.auto_update ? GeoDataPlan::Due::Stale
                                                   : GeoDataPlan::Due::Missing,
                                rules_->geodata_needs());
        int count = co_await download_geodata_entries(std::move(due), nullptr);
        if (state->stopped)
            co_return;
        if (count > 0) {
            replaced(); // a runtime built with the new files takes over from this one
            co_return;
        }
        if (!config.auto_update)
            co_return;
        timer->expires_after(std::chrono::hours(config.update_interval_hours));
        error_code ec;
        co_await timer->async_wait(ec_awaitable(ec));
        if (state->stopped)
            co_return;
    }
}

awaitable<Runtime::GeoDataUpdate> Runtime::update_geodata() {
    auto entries = geodata_.due(GeoDataPlan::Due::All, rules_->geodata_needs());
    if (entries.empty())
        throw std::runtime_error("geox-url gives no geodata file to download");
    GeoDataUpdate update;
    update.replaced = co_await download_geodata_entries(std::move(entries), &update.errors);
    co_return update;
}

} // namespace core
