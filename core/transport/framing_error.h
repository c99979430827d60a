#pragma once
#include <system_error>

#include "common/asio.h"

namespace core {

/// Why what a server sent through a framed tunnel (simple-obfs, WebSocket, Mux.Cool) was
/// refused.
enum class FramingError {
    obfs_not_switched = 1, ///< obfs http: the answer is not "101 Switching Protocols"
    obfs_not_tls,          ///< obfs tls: the answer is not a sequence of TLS records
    obfs_truncated,        ///< obfs tls: the server ended the stream inside a record
    websocket_bad_frame,   ///< a frame a server may not send (reserved bits, a masked or
                           ///< oversized control frame, an unknown opcode)
    mux_bad_frame,         ///< Mux.Cool: a frame with an unknown status or too short
    websocket_refused,     ///< a handshake sent with early data was not answered with "101"
    h2_refused,            ///< HTTP/2: the request was answered with another status than 200
    h2_reset,              ///< HTTP/2: the server reset the stream or went away before it ended
    h2_protocol,           ///< HTTP/2: the server broke the protocol
};

const boost::system::error_category &framing_category();
inline error_code make_error_code(FramingError e) {
    return {static_cast<int>(e), framing_category()};
}

} // namespace core

template <> struct boost::system::is_error_code_enum<core::FramingError> : std::true_type {};
