#pragma once
#include "outbound/server_proxy.h"

namespace core {

/// An HTTP proxy node: CONNECT with optional basic authentication.
class HttpProxy final : public ServerProxy {
public:
    using ServerProxy::ServerProxy;
    std::string_view type() const override { return "Http"; }

protected:
    awaitable<StreamPtr> protocol_handshake(StreamPtr stream, const Metadata &md) override;
};

} // namespace core
