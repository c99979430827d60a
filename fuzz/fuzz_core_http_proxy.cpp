// The core's HTTP proxy server side (request heads, CONNECT, absolute URIs, authorization,
// keep-alive) on its mixed port, and the head parser on its own.
#include <string_view>

#include "fuzz_core_inbound.h"
#include "transport/http_head.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char *>(data), size);
    if (auto head = core::HttpHead::parse(text)) {
        // What the proxy forwards must parse back to the same head.
        auto again = core::HttpHead::parse(head->serialize());
        if (!again || again->start_line != head->start_line ||
            again->fields.size() != head->fields.size())
            __builtin_trap();
    }
    // Only inputs that look like a request reach the HTTP side of the mixed port.
    if (size > 0 && data[0] >= 'A' && data[0] <= 'Z')
        fuzz_core::send_to_core(data, size);
    return 0;
}
