#pragma once
#include "outbound/entry_fields.h"

namespace core {

/// The outbound of a `type: vmess` entry.
ProxyPtr make_vmess_proxy(const EntryFields &c);

} // namespace core
