#pragma once
#include <system_error>

#include "common/asio.h"

namespace core {

/// Why a VMess response was refused.
enum class VmessError {
    header_unreadable = 1, ///< the response header does not open: not a VMess server, or wrong uuid
    foreign_response,      ///< the response header answers another request
    authentication_failed, ///< a chunk's tag did not verify
    bad_length,            ///< a chunk announced more than allowed, or less than its own tag
    truncated,             ///< the server ended the stream inside the header or a chunk
    no_answer,             ///< the server closed before sending anything
};

const boost::system::error_category &vmess_category();
inline error_code make_error_code(VmessError e) { return {static_cast<int>(e), vmess_category()}; }

} // namespace core

template <> struct boost::system::is_error_code_enum<core::VmessError> : std::true_type {};
