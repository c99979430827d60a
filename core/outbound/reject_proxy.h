#pragma once
#include "outbound/proxy.h"

namespace core {

/// Refuses every connection. REJECT answers the client at once; REJECT-DROP holds the
/// connection silently for a while first, as a blackhole does.
class RejectProxy final : public Proxy {
public:
    RejectProxy(std::string name, bool drop) : Proxy(std::move(name)), drop_(drop) {}
    std::string_view type() const override { return drop_ ? "RejectDrop" : "Reject"; }
    bool supports_udp() const override { return true; }
    awaitable<StreamPtr> dial(const Metadata &md, const DialContext &ctx,
                              std::vector<std::string> &chain) override;

private:
    bool drop_;
};

} // namespace core
