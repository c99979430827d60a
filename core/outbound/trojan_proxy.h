#pragma once
#include "outbound/entry_fields.h"

namespace core {

/// The outbound of a `type: trojan` entry.
ProxyPtr make_trojan_proxy(const EntryFields &c);

} // namespace core
