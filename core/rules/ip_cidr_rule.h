#pragma once
#include "common/cidr.h"
#include "rules/rule.h"

namespace core {

/// IP-CIDR / IP-CIDR6 (destination) and SRC-IP-CIDR (client address).
class IpCidrRule final : public Rule {
public:
    IpCidrRule(Cidr cidr, std::string payload, bool source, bool no_resolve)
        : cidr_(cidr), payload_(std::move(payload)), source_(source), no_resolve_(no_resolve) {}
    bool match(MatchContext &ctx) const override {
        if (source_)
            return cidr_.contains(ctx.md.source_ip);
        const auto *destination = ctx.destination();
        return destination && cidr_.contains(*destination);
    }
    std::string_view type_name() const override { return source_ ? "SrcIPCIDR" : "IPCIDR"; }
    std::string payload() const override { return payload_; }
    bool needs_ip() const override { return !source_ && !no_resolve_; }

private:
    Cidr cidr_;
    std::string payload_;
    bool source_;
    bool no_resolve_;
};

} // namespace core
