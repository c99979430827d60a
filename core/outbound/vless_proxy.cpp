#include "outbound/vless_proxy.h"

#include "outbound/unsupported_proxy.h"

namespace core {

ProxyPtr make_vless_proxy(const EntryFields &c) {
    return std::make_shared<UnsupportedProxy>(c.name, "Vless", "type 'vless' is not supported yet");
}

} // namespace core
