#include "outbound/trojan_proxy.h"

#include "outbound/unsupported_proxy.h"

namespace core {

ProxyPtr make_trojan_proxy(const EntryFields &c) {
    return std::make_shared<UnsupportedProxy>(c.name, "Trojan", "type 'trojan' is not supported yet");
}

} // namespace core
