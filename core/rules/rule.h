#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tunnel/metadata.h"

namespace core {

class GeoIpDatabase;

/// What a rule may look at. The destination address is filled in lazily by the rule engine,
/// the owning process on first use.
struct MatchContext {
    Metadata &md;
    const GeoIpDatabase *geoip = nullptr;
    bool resolve_attempted = false;
    std::optional<std::string> process_path; ///< set once looked up ("" = unknown)
    std::function<std::string(const Metadata &)> find_process;

    const std::string &process() {
        if (!process_path)
            process_path = find_process ? find_process(md) : std::string();
        return *process_path;
    }
};

/// One routing rule: a condition and the outbound (or sub-rule list) it sends matches to.
class Rule {
public:
    virtual ~Rule() = default;
    virtual bool match(MatchContext &ctx) const = 0;
    /// The controller's type text ("Domain", "IPCIDR", ...).
    virtual std::string_view type_name() const = 0;
    virtual std::string payload() const = 0;
    /// True when the rule wants the destination address of a request made by name.
    virtual bool needs_ip() const { return false; }

    const std::string &target() const { return target_; }
    void set_target(std::string target) { target_ = std::move(target); }

private:
    std::string target_;
};

using RulePtr = std::unique_ptr<Rule>;

} // namespace core
