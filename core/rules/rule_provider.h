#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/cidr.h"
#include "common/logger.h"
#include "common/string_hash.h"
#include "config/config.h"
#include "outbound/proxy.h"
#include "provider/provider_source.h"
#include "rules/domain_index.h"
#include "rules/rule.h"

namespace core {

/// A `rule-providers` entry: a list of domains, address ranges or classical rules that a
/// RULE-SET rule matches against. Formats we cannot read (binary ones) match nothing.
class RuleProvider {
public:
    enum class Behavior { Domain, IpCidr, Classical };

    RuleProvider(RuleProviderConfig config, Behavior behavior,
                 std::unique_ptr<ProviderSource> source, Logger &log);

    const std::string &name() const { return config_.name; }
    const RuleProviderConfig &config() const { return config_; }
    Behavior behavior() const { return behavior_; }
    ProviderSource &source() { return *source_; }
    const ProviderSource &source() const { return *source_; }

    /// Parses a document in the provider's format and makes it current. Throws
    /// std::runtime_error when the text cannot be read (the previous entries stay), and with
    /// `keep_when_empty` when it has no usable entry while the current entries have some.
    void load(const std::string &text, bool keep_when_empty = false);
    awaitable<void> update(const DialContext &ctx);

    bool match(MatchContext &ctx) const;
    /// True when matching wants the destination address of a request made by name.
    bool needs_ip() const;
    /// True when a classical line looks at the client's process.
    bool needs_process() const;
    std::size_t size() const;

    /// "yaml", "text" or "mrs" → how the provider's text is read; false for formats we
    /// cannot read.
    static bool readable_format(const std::string &format);

private:
    /// One loaded document, replaced whole on refresh.
    struct Entries {
        StringSet exact;     ///< example.com
        StringSet suffix;    ///< +.example.com: the name and below
        StringSet below;     ///< .example.com: only names below
        StringSet one_label; ///< *.example.com: exactly one label more
        CidrSet ranges;
        DomainIndex names;          ///< classical DOMAIN and DOMAIN-SUFFIX lines
        std::vector<RulePtr> rules; ///< the other classical lines
        bool needs_ip = false;
        bool needs_process = false;
        std::size_t count = 0;
    };
    std::vector<std::string> lines_of(const std::string &text) const;
    std::shared_ptr<const Entries> entries() const;
    static bool match_domain(const Entries &e, std::string_view host);

    RuleProviderConfig config_;
    Behavior behavior_;
    std::unique_ptr<ProviderSource> source_;
    Logger &log_;
    mutable std::mutex mutex_;
    std::shared_ptr<const Entries> entries_ = std::make_shared<const Entries>();
};

using RuleProviderPtr = std::shared_ptr<RuleProvider>;

} // namespace core
