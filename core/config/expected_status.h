#pragma once
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace core {

/// `expected-status` of a health check: which HTTP answers count as a working proxy, written
/// as codes and ranges joined by "/" ("204", "200/204", "200-299/304"); "*" or nothing: any.
class ExpectedStatus {
public:
    ExpectedStatus() = default;
    /// nullopt when the text is not codes and ranges of three digits.
    static std::optional<ExpectedStatus> parse(std::string_view text);

    bool accepts(int status) const;

private:
    std::vector<std::pair<int, int>> ranges_;
};

} // namespace core
