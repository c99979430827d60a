#pragma once
#include <memory>
#include <string>
#include <vector>

#include "rules/geosite_matcher.h"
#include "rules/rule.h"

namespace core {

/// GEOSITE,code or GEOSITE,code@attribute: a request by name whose host is in a category of
/// GeoSite.dat (with every attribute given). Codes are case-insensitive; "!" is part of a code
/// ("geolocation-!cn"). Until a category is bound (file or code missing) it matches nothing.
class GeoSiteRule final : public Rule {
public:
    explicit GeoSiteRule(std::string payload);
    bool match(MatchContext &ctx) const override;
    std::string_view type_name() const override { return "GeoSite"; }
    std::string payload() const override { return payload_; }

    /// Lower case.
    const std::string &code() const { return code_; }
    /// Lower case, in the order written.
    const std::vector<std::string> &attributes() const { return attributes_; }
    void bind(std::shared_ptr<const GeoSiteMatcher> matcher) { matcher_ = std::move(matcher); }
    const GeoSiteMatcher *matcher() const { return matcher_.get(); }

private:
    std::string payload_;
    std::string code_;
    std::vector<std::string> attributes_;
    std::shared_ptr<const GeoSiteMatcher> matcher_;
};

} // namespace core
