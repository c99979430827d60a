#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/ascii.h"
#include "common/cidr.h"
#include "transport/metadata.h"

namespace core {

class GeoIpDatabase;

/// What a rule may look at. The destination address is filled in lazily by the rule engine,
/// the owning process by the rule engine before the first rule that needs it (off the I/O
/// thread: finding it scans /proc), else on first use.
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

    /// The destination name as name rules compare it: lower case, without a final dot; empty
    /// for a request by address. Worked out once per connection, not once per rule.
    const std::string &host() {
        if (!normalized_host) {
            normalized_host = ascii_lower(md.host);
            if (!normalized_host->empty() && normalized_host->back() == '.')
                normalized_host->pop_back();
        }
        return *normalized_host;
    }
    std::optional<std::string> normalized_host; ///< set by host() on first use

    /// The destination address in the form address ranges compare (see Cidr), null while it
    /// is not known; converted once, not once per range.
    const Cidr::Bytes *destination() {
        if (!destination_bytes && md.destination_ip)
            destination_bytes = Cidr::bytes_of(*md.destination_ip);
        return destination_bytes ? &*destination_bytes : nullptr;
    }
    std::optional<Cidr::Bytes> destination_bytes; ///< set by destination() once known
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
    /// True when the rule looks at the client's process (see MatchContext::process).
    virtual bool needs_process() const { return false; }

    const std::string &target() const { return target_; }
    void set_target(std::string target) { target_ = std::move(target); }

private:
    std::string target_;
};

using RulePtr = std::unique_ptr<Rule>;

} // namespace core
