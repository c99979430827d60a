#pragma once
#include "outbound/entry_fields.h"

namespace core {

/// The outbound of a `type: vless` entry.
ProxyPtr make_vless_proxy(const EntryFields &c);

} // namespace core
