#include "common/logger.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <system_error>

#include "common/private_file.h"
#include "common/utf8.h"

namespace core {

std::optional<LogLevel> parse_log_level(std::string_view text) {
    if (text == "debug")
        return LogLevel::Debug;
    if (text == "info")
        return LogLevel::Info;
    if (text == "warning" || text == "warn")
        return LogLevel::Warning;
    if (text == "error")
        return LogLevel::Error;
    if (text == "silent")
        return LogLevel::Silent;
    return std::nullopt;
}

std::string_view log_level_name(LogLevel level) {
    switch (level) {
    case LogLevel::Debug:
        return "debug";
    case LogLevel::Info:
        return "info";
    case LogLevel::Warning:
        return "warning";
    case LogLevel::Error:
        return "error";
    case LogLevel::Silent:
        return "silent";
    }
    return "info";
}

namespace {
std::string timestamp() {
    using namespace std::chrono;
    auto now = system_clock::now();
    std::time_t t = system_clock::to_time_t(now);
    auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    char out[96];
    std::snprintf(out, sizeof out, "%s.%03d", buf, static_cast<int>(ms));
    return out;
}

std::string escape_line(std::string_view message) {
    // One event per line: embedded line breaks would let input forge extra log lines. Bytes
    // that print nothing, or are no UTF-8, are written as \xNN so the file stays UTF-8.
    static const char *hex = "0123456789abcdef";
    std::string s;
    s.reserve(message.size());
    while (!message.empty()) {
        char c = message.front();
        auto byte = static_cast<unsigned char>(c);
        std::size_t n = utf8_sequence(message);
        if (c == '\n') {
            s += "\\n";
        } else if (c == '\r') {
            s += "\\r";
        } else if (c == '"') {
            s += "\\\"";
        } else if (n == 0 || (byte < 0x20 && c != '\t') || byte == 0x7F) {
            s += "\\x";
            s += hex[byte >> 4];
            s += hex[byte & 15];
            n = 1;
        } else {
            s.append(message.substr(0, n));
        }
        message.remove_prefix(n);
    }
    return s;
}
} // namespace

Logger::Logger(std::filesystem::path file, std::uintmax_t max_bytes)
    : file_(std::move(file)), max_bytes_(max_bytes) {
    std::lock_guard lock(mutex_);
    open_locked();
}

Logger::~Logger() {
    if (out_)
        std::fclose(out_);
}

void Logger::open_locked() {
    if (file_.empty())
        return;
    // Log lines name every destination the user reached: owner only.
    out_ = open_private_append(file_);
    std::error_code ec;
    written_ = out_ ? std::filesystem::file_size(file_, ec) : 0;
    if (ec)
        written_ = 0;
}

void Logger::rotate_locked() {
    if (out_)
        std::fclose(out_);
    out_ = nullptr;
    std::error_code ec;
    std::filesystem::rename(file_, file_.string() + ".1", ec);
    if (ec)
        std::filesystem::remove(file_, ec);
    open_locked();
}

void Logger::update_lowest_wanted_locked() {
    int lowest = static_cast<int>(level_);
    for (const auto &[id, sub] : subscribers_)
        lowest = std::min(lowest, static_cast<int>(sub.first));
    lowest_wanted_ = lowest;
}

void Logger::set_level(LogLevel level) {
    std::lock_guard lock(mutex_);
    level_ = level;
    update_lowest_wanted_locked();
}

LogLevel Logger::level() const {
    std::lock_guard lock(mutex_);
    return level_;
}

void Logger::set_echo(bool echo) {
    std::lock_guard lock(mutex_);
    echo_ = echo;
}

void Logger::log(LogLevel level, std::string_view message) {
    if (level == LogLevel::Silent)
        return;
    std::lock_guard lock(mutex_);
    std::string text(message);
    for (auto &[id, sub] : subscribers_) {
        if (level >= sub.first)
            sub.second(level, text);
    }
    if (level < level_ || level_ == LogLevel::Silent)
        return;
    std::string line = "time=\"" + timestamp() + "\" level=" + std::string(log_level_name(level)) +
                       " msg=\"" + escape_line(message) + "\"\n";
    if (echo_)
        std::fwrite(line.data(), 1, line.size(), stderr);
    if (!out_)
        return;
    if (written_ + line.size() > max_bytes_)
        rotate_locked();
    if (!out_)
        return;
    std::fwrite(line.data(), 1, line.size(), out_);
    std::fflush(out_);
    written_ += line.size();
}

int Logger::subscribe(LogLevel min_level, Subscriber subscriber) {
    std::lock_guard lock(mutex_);
    int id = next_id_++;
    subscribers_[id] = {min_level, std::move(subscriber)};
    update_lowest_wanted_locked();
    return id;
}

void Logger::unsubscribe(int id) {
    std::lock_guard lock(mutex_);
    subscribers_.erase(id);
    update_lowest_wanted_locked();
}

} // namespace core
