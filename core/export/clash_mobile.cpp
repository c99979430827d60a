#include "export/clash_mobile.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "api/controller.h"
#include "api/delay_api.h"
#include "service/core_service.h"

// The caller only reads the strings and never frees them: they live in per-thread storage
// that the next call on the same thread reuses, so repeated calls do not accumulate memory.
static_assert(sizeof(CallResult) == 24, "CallResult is 24 bytes");
static_assert(offsetof(CallResult, code) == 0);
static_assert(offsetof(CallResult, result) == 8);
static_assert(offsetof(CallResult, errorMessage) == 16);

namespace {

std::mutex g_mutex;
std::unique_ptr<core::CoreService> g_core;
std::unique_ptr<core::CoreService> g_delay;

CallResult make_result(int32_t code, std::string result, std::string error) {
    thread_local std::string result_storage;
    thread_local std::string error_storage;
    result_storage = std::move(result);
    error_storage = std::move(error);
    return CallResult{code, result_storage.c_str(), error_storage.c_str()};
}

CallResult start(std::unique_ptr<core::CoreService> &slot, core::CoreOptions options,
                 const core::CoreService::ApiFactory &api, const char *what) {
    std::lock_guard lock(g_mutex);
    if (slot && slot->running())
        return make_result(0, std::string(what) + " already running", "");
    std::error_code ec;
    if (!std::filesystem::is_directory(options.work_dir, ec))
        return make_result(1, "", "working directory not found: " + options.work_dir.string());
    auto config = options.config_file.is_absolute() ? options.config_file
                                                    : options.work_dir / options.config_file;
    if (!std::filesystem::exists(config, ec))
        return make_result(1, "", "config file not found: " + config.string());
    auto service = std::make_unique<core::CoreService>(std::move(options));
    try {
        service->start(api);
    } catch (const std::exception &e) {
        return make_result(1, "", e.what());
    }
    slot = std::move(service);
    return make_result(0, std::string(what) + " started", "");
}

/// startClash flag: documents do not open the inbound ports to the local network (the
/// embedding app opens them through the controller once its user agreed).
constexpr int32_t kLanNeedsConsent = 0x1;

std::string text(const char *s) {
    return s ? std::string(s) : std::string();
}

} // namespace

extern "C" CallResult startClash(const char *workDir, const char *configFile, const char *logFile,
                                 int32_t flags) {
    core::CoreOptions o;
    o.lan_needs_consent = (flags & kLanNeedsConsent) != 0;
    o.work_dir = text(workDir);
    o.config_file = text(configFile);
    o.log_file = text(logFile).empty() ? "clash.log" : text(logFile);
    o.inbounds = true;
    return start(g_core, std::move(o), core::Controller::make, "core");
}

extern "C" CallResult startDelayServer(const char *workDir, const char *configFile,
                                       const char *logFile, const char *listenAddress) {
    core::CoreOptions o;
    o.work_dir = text(workDir);
    o.config_file = text(configFile);
    o.log_file = text(logFile).empty() ? "clash-delay.log" : text(logFile);
    o.inbounds = false;
    o.api_listen = text(listenAddress).empty() ? "127.0.0.1:6540" : text(listenAddress);
    return start(g_delay, std::move(o), core::DelayApi::make, "delay service");
}
