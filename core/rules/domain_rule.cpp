#include "rules/domain_rule.h"

#include <stdexcept>

#include "common/ascii.h"

namespace core {

DomainRule::DomainRule(Kind kind, std::string payload)
    : kind_(kind),
      payload_(kind == Kind::Regex ? std::move(payload) : ascii_lower(std::move(payload))) {
    if (kind_ == Kind::Regex) {
        try {
            regex_.emplace(payload_);
        } catch (const std::invalid_argument &e) {
            throw std::invalid_argument("bad regular expression '" + payload_ + "' (" + e.what() +
                                        ")");
        }
    }
    if (kind_ == Kind::Suffix && payload_.starts_with("."))
        payload_.erase(0, 1);
}

bool DomainRule::match(MatchContext &ctx) const {
    const std::string &host = ctx.host();
    if (host.empty())
        return false;
    switch (kind_) {
    case Kind::Exact:
        return host == payload_;
    case Kind::Suffix:
        return host == payload_ || (host.size() > payload_.size() && host.ends_with(payload_) &&
                                    host[host.size() - payload_.size() - 1] == '.');
    case Kind::Keyword:
        return host.find(payload_) != std::string::npos;
    case Kind::Regex:
        return regex_->search(host);
    }
    return false;
}

std::string_view DomainRule::type_name() const {
    switch (kind_) {
    case Kind::Exact:
        return "Domain";
    case Kind::Suffix:
        return "DomainSuffix";
    case Kind::Keyword:
        return "DomainKeyword";
    case Kind::Regex:
        return "DomainRegex";
    }
    return "Domain";
}

} // namespace core
