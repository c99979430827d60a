#pragma once
#include <system_error>

#include "common/asio.h"

namespace core {

/// Why a simple-obfs server's answer was refused.
enum class ObfsError {
    not_switched = 1, ///< http mode: the answer is not "101 Switching Protocols"
    not_tls,          ///< tls mode: the answer is not a sequence of TLS records
    truncated,        ///< tls mode: the server ended the stream inside a record
};

const boost::system::error_category &obfs_category();
inline error_code make_error_code(ObfsError e) {
    return {static_cast<int>(e), obfs_category()};
}

} // namespace core

template <> struct boost::system::is_error_code_enum<core::ObfsError> : std::true_type {};
