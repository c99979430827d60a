#pragma once
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace core {

enum class LogLevel { Debug = 0, Info = 1, Warning = 2, Error = 3, Silent = 4 };

std::optional<LogLevel> parse_log_level(std::string_view text);
std::string_view log_level_name(LogLevel level);

/// Thread-safe line logger writing one timestamped line per event to a size-bounded file
/// (rotated to `<file>.1`) and to live subscribers such as the controller's /logs stream.
class Logger {
public:
    using Subscriber = std::function<void(LogLevel, const std::string &)>;

    explicit Logger(std::filesystem::path file = {}, std::uintmax_t max_bytes = 4u << 20);
    ~Logger();
    Logger(const Logger &) = delete;
    Logger &operator=(const Logger &) = delete;

    void set_level(LogLevel level);
    LogLevel level() const;
    /// Also echo every line to standard error (the command-line program does).
    void set_echo(bool echo);

    /// Whether a line at `level` would reach the file or a subscriber: lets callers skip
    /// building a message nobody reads (a line per connection adds up).
    bool enabled(LogLevel level) const {
        return level != LogLevel::Silent && static_cast<int>(level) >= lowest_wanted_.load();
    }
    void log(LogLevel level, std::string_view message);
    void debug(std::string_view m) { log(LogLevel::Debug, m); }
    void info(std::string_view m) { log(LogLevel::Info, m); }
    void warn(std::string_view m) { log(LogLevel::Warning, m); }
    void error(std::string_view m) { log(LogLevel::Error, m); }

    /// Subscribers see every event at or above their own level, whatever the file level.
    int subscribe(LogLevel min_level, Subscriber subscriber);
    void unsubscribe(int id);

private:
    void open_locked();
    void update_lowest_wanted_locked();
    void rotate_locked();

    mutable std::mutex mutex_;
    std::filesystem::path file_;
    std::uintmax_t max_bytes_;
    std::FILE *out_ = nullptr;
    std::uintmax_t written_ = 0;
    LogLevel level_ = LogLevel::Info;
    bool echo_ = false;
    int next_id_ = 1;
    std::map<int, std::pair<LogLevel, Subscriber>> subscribers_;
    std::atomic<int> lowest_wanted_{static_cast<int>(LogLevel::Info)};
};

} // namespace core
