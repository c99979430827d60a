#pragma once
#include <system_error>

#include "common/asio.h"

namespace core {

/// Why a Shadowsocks stream or packet was refused.
enum class ShadowsocksError {
    authentication_failed = 1, ///< a chunk's tag did not verify: wrong password or cipher
    bad_length,                ///< a chunk announced more than the method's payload limit
    truncated,                 ///< the server ended the stream inside a chunk
    no_answer,                 ///< the server closed before sending anything
    foreign_response,          ///< a 2022 response header not answering our request
    clock_skew,                ///< a 2022 response header's time is too far from ours
};

const boost::system::error_category &shadowsocks_category();
inline error_code make_error_code(ShadowsocksError e) {
    return {static_cast<int>(e), shadowsocks_category()};
}

} // namespace core

template <> struct boost::system::is_error_code_enum<core::ShadowsocksError> : std::true_type {};
