#include "rules/geosite_rule.h"

#include <stdexcept>

#include "common/ascii.h"

namespace core {

GeoSiteRule::GeoSiteRule(std::string payload) : payload_(std::move(payload)) {
    std::string lower = ascii_lower(std::string(ascii_trim(payload_)));
    std::size_t at = lower.find('@');
    code_ = lower.substr(0, at);
    while (at != std::string::npos) {
        std::size_t next = lower.find('@', at + 1);
        std::string attribute = lower.substr(at + 1, next == std::string::npos ? next : next - at - 1);
        if (!attribute.empty())
            attributes_.push_back(std::move(attribute));
        at = next;
    }
    if (code_.empty())
        throw std::invalid_argument("GEOSITE needs a category name");
}

bool GeoSiteRule::match(MatchContext &ctx) const {
    return matcher_ && matcher_->match(ctx.host());
}

} // namespace core
