#pragma once
#include "rules/rule.h"

namespace core {

/// PROCESS-NAME (basename) and PROCESS-PATH (full path) of the client's process.
class ProcessRule final : public Rule {
public:
    ProcessRule(std::string payload, bool full_path)
        : payload_(std::move(payload)), full_path_(full_path) {}
    bool match(MatchContext &ctx) const override {
        const std::string &path = ctx.process();
        if (path.empty())
            return false;
        if (full_path_)
            return path == payload_;
        auto slash = path.rfind('/');
        return path.substr(slash == std::string::npos ? 0 : slash + 1) == payload_;
    }
    std::string_view type_name() const override {
        return full_path_ ? "ProcessPath" : "ProcessName";
    }
    std::string payload() const override { return payload_; }
    bool needs_process() const override { return true; }

private:
    std::string payload_;
    bool full_path_;
};

} // namespace core
