#include "rules/rule_provider.h"

#include <stdexcept>

#include <yaml-cpp/yaml.h>

#include "common/ascii.h"
#include "rules/plain_payload.h"
#include "rules/rule_parser.h"

namespace core {

RuleProvider::RuleProvider(RuleProviderConfig config, Behavior behavior,
                           std::unique_ptr<ProviderSource> source, Logger &log)
    : config_(std::move(config)), behavior_(behavior), source_(std::move(source)), log_(log) {}

bool RuleProvider::readable_format(const std::string &format) {
    return format == "yaml" || format == "text";
}

std::vector<std::string> RuleProvider::lines_of(const std::string &text) const {
    if (text.find('\0') != std::string::npos)
        throw std::runtime_error("the document is binary, not " + config_.format);
    std::vector<std::string> out;
    if (config_.format == "text") {
        std::size_t start = 0;
        while (start < text.size()) {
            auto end = text.find('\n', start);
            if (end == std::string::npos)
                end = text.size();
            std::string line = provider_entry(text.substr(start, end - start));
            if (!line.empty() && line[0] != '#' && line.rfind("//", 0) != 0)
                out.push_back(std::move(line));
            start = end + 1;
        }
        return out;
    }
    if (std::vector<std::string> items; read_plain_payload(text, items)) {
        for (auto &item : items)
            if (auto entry = provider_entry(std::move(item)); !entry.empty())
                out.push_back(std::move(entry));
        return out;
    }
    YAML::Node root;
    try {
        root = YAML::Load(text);
    } catch (const YAML::Exception &e) {
        throw std::runtime_error("not a YAML document (line " + std::to_string(e.mark.line + 1) +
                                 ": " + e.msg + ")");
    }
    YAML::Node payload = root.IsMap() ? root["payload"] : YAML::Node();
    if (!payload || !(payload.IsSequence() || payload.IsNull()))
        throw std::runtime_error("the document has no 'payload' list");
    for (const auto &e : payload) {
        if (!e.IsScalar())
            continue;
        if (auto entry = provider_entry(e.Scalar()); !entry.empty())
            out.push_back(std::move(entry));
    }
    return out;
}

void RuleProvider::load(const std::string &text, bool keep_when_empty) {
    if (!readable_format(config_.format))
        throw std::runtime_error("format '" + config_.format + "' cannot be read by this core");
    auto lines = lines_of(text);
    auto e = std::make_shared<Entries>();
    std::vector<Cidr> ranges;
    std::size_t skipped = 0;
    std::string first_skipped;
    bool inert = false; // a type this core cannot evaluate: skipped like a malformed line
    RuleParser parser([&inert](const std::string &, const std::string &) { inert = true; });
    for (const auto &line : lines) {
        if (line.empty())
            continue;
        switch (behavior_) {
        case Behavior::Domain: {
            // Markup or prose (an error page served instead of the list) names no domain.
            if (line.find_first_of(" \t<>\"'=/;(){}") != std::string::npos) {
                if (skipped++ == 0)
                    first_skipped = line;
                break;
            }
            std::string d = ascii_lower(line);
            if (d.rfind("+.", 0) == 0)
                e->suffix.insert(d.substr(2));
            else if (d.rfind("*.", 0) == 0)
                e->one_label.insert(d.substr(2));
            else if (d.front() == '.')
                e->below.insert(d.substr(1));
            else
                e->exact.insert(d);
            ++e->count;
            break;
        }
        case Behavior::IpCidr:
            if (auto c = Cidr::parse(line)) {
                ranges.push_back(*c);
                ++e->count;
            } else if (skipped++ == 0) {
                first_skipped = line;
            }
            break;
        case Behavior::Classical:
            try {
                inert = false;
                auto rule = parser.parse_condition(line);
                if (inert)
                    throw std::invalid_argument("cannot be evaluated");
                e->needs_ip = e->needs_ip || rule->needs_ip();
                e->needs_process = e->needs_process || rule->needs_process();
                if (!e->names.add(*rule, 0))
                    e->rules.push_back(std::move(rule));
                ++e->count;
            } catch (const std::exception &) {
                if (skipped++ == 0)
                    first_skipped = line;
            }
            break;
        }
    }
    if (behavior_ == Behavior::IpCidr) {
        e->ranges = CidrSet(std::move(ranges));
        e->needs_ip = true;
    }
    if (skipped)
        log_.warn("rule provider '" + name() + "': " + std::to_string(skipped) +
                  " entries skipped, such as '" + first_skipped + "'");
    if (keep_when_empty && e->count == 0 && size() > 0)
        throw std::runtime_error(kNoUsableEntries);
    std::lock_guard lock(mutex_);
    entries_ = std::move(e);
}

awaitable<void> RuleProvider::update(const DialContext &ctx) {
    // Named: a temporary bound to a coroutine's reference parameter dies too early (g++ 12).
    const std::function<void(const std::string &)> accept = [this](const std::string &text) {
        load(text, source_->http());
    };
    co_await source_->fetch(ctx, accept);
    source_->touch(std::chrono::system_clock::now());
}

std::shared_ptr<const RuleProvider::Entries> RuleProvider::entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

bool RuleProvider::match_domain(const Entries &e, std::string_view host) {
    if (e.exact.contains(host) || e.suffix.contains(host))
        return true;
    bool first = true;
    for (auto dot = host.find('.'); dot != std::string_view::npos; dot = host.find('.', dot + 1)) {
        auto parent = host.substr(dot + 1);
        if (e.suffix.contains(parent) || e.below.contains(parent))
            return true;
        if (first && e.one_label.contains(parent))
            return true;
        first = false;
    }
    return false;
}

bool RuleProvider::match(MatchContext &ctx) const {
    auto e = entries();
    switch (behavior_) {
    case Behavior::Domain:
        return !ctx.host().empty() && match_domain(*e, ctx.host());
    case Behavior::IpCidr: {
        const auto *destination = ctx.destination();
        return destination && e->ranges.contains(*destination);
    }
    case Behavior::Classical:
        if (e->names.first_match(ctx.host()) != DomainIndex::none)
            return true;
        for (const auto &r : e->rules)
            if (r->match(ctx))
                return true;
        return false;
    }
    return false;
}

bool RuleProvider::needs_ip() const {
    return entries()->needs_ip;
}

bool RuleProvider::needs_process() const {
    return entries()->needs_process;
}

std::size_t RuleProvider::size() const {
    return entries()->count;
}

} // namespace core
