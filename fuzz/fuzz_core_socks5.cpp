// The core's SOCKS5 server side (greeting, user/password, request, addresses) on its mixed
// port, fed any bytes after the version byte.
#include <vector>

#include "fuzz_core_inbound.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::vector<std::uint8_t> input{5};
    input.insert(input.end(), data, data + size);
    fuzz_core::send_to_core(input.data(), input.size());
    return 0;
}
