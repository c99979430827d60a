#include "outbound/vmess_proxy.h"

#include "outbound/unsupported_proxy.h"

namespace core {

ProxyPtr make_vmess_proxy(const EntryFields &c) {
    return std::make_shared<UnsupportedProxy>(c.name, "Vmess", "type 'vmess' is not supported yet");
}

} // namespace core
