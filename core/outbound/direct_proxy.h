/*
 * Declares the DIRECT outbound: a node that reaches targets itself rather than through a server,
 * named DIRECT unless told otherwise, reported as "Direct", carrying both TCP and UDP.
 */
#pragma once
#include "outbound/proxy.h"

namespace core {

/// Connects straight to the target.
class DirectProxy final : public Proxy {
public:
    explicit DirectProxy(std::string name = "DIRECT") : Proxy(std::move(name)) {}
    std::string_view type() const override { return "Direct"; }
    bool supports_udp() const override { return true; }
    awaitable<StreamPtr> dial(const Metadata &md, const DialContext &ctx,
                              std::vector<std::string> &chain) override;
    awaitable<PacketConnPtr> dial_udp(const Metadata &md, const DialContext &ctx,
                                      std::vector<std::string> &chain) override;
};

} // namespace core
