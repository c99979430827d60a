#pragma once
#include <optional>
#include <utility>
#include <vector>

#include "rules/rule.h"

namespace core {

/// DST-PORT and SRC-PORT: a list of ports and ranges such as "80/443/1000-2000".
class PortRule final : public Rule {
public:
    static std::optional<std::vector<std::pair<int, int>>> parse_ranges(std::string_view text);
    PortRule(std::vector<std::pair<int, int>> ranges, std::string payload, bool source)
        : ranges_(std::move(ranges)), payload_(std::move(payload)), source_(source) {}
    bool match(MatchContext &ctx) const override {
        int port = source_ ? ctx.md.source_port : ctx.md.destination_port;
        for (auto [lo, hi] : ranges_)
            if (port >= lo && port <= hi)
                return true;
        return false;
    }
    std::string_view type_name() const override { return source_ ? "SrcPort" : "DstPort"; }
    std::string payload() const override { return payload_; }

private:
    std::vector<std::pair<int, int>> ranges_;
    std::string payload_;
    bool source_;
};

/// NETWORK,tcp|udp.
class NetworkRule final : public Rule {
public:
    NetworkRule(Network network, std::string payload)
        : network_(network), payload_(std::move(payload)) {}
    bool match(MatchContext &ctx) const override { return ctx.md.network == network_; }
    std::string_view type_name() const override { return "Network"; }
    std::string payload() const override { return payload_; }

private:
    Network network_;
    std::string payload_;
};

/// MATCH: everything.
class MatchRule final : public Rule {
public:
    bool match(MatchContext &) const override { return true; }
    std::string_view type_name() const override { return "Match"; }
    std::string payload() const override { return {}; }
};

/// A rule this core cannot evaluate (no data for it yet): listed, never matches.
class InertRule final : public Rule {
public:
    InertRule(std::string type_name, std::string payload)
        : type_name_(std::move(type_name)), payload_(std::move(payload)) {}
    bool match(MatchContext &) const override { return false; }
    std::string_view type_name() const override { return type_name_; }
    std::string payload() const override { return payload_; }

private:
    std::string type_name_;
    std::string payload_;
};

} // namespace core
