#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/asio.h"
#include "transport/socks_address.h"

namespace core {

/// What a VLESS server sent wrong.
enum class VlessError {
    bad_version = 1, ///< the response does not start with version 0
    bad_udp_frame,   ///< a UDP packet's length runs past the end of the stream
};

const boost::system::error_category &vless_category();
inline error_code make_error_code(VlessError e) { return {static_cast<int>(e), vless_category()}; }

using VlessId = std::array<std::uint8_t, 16>;

/// A user id in its usual text form (8-4-4-4-12 hex digits, or the 32 digits alone).
std::optional<VlessId> parse_vless_uuid(std::string_view text);

/// VLESS commands.
enum class VlessCommand : std::uint8_t { tcp = 1, udp = 2 };

/// The request header: version 0, the id, no addons, the command, the port, then the address.
std::vector<std::uint8_t> vless_request_header(const VlessId &id, VlessCommand command,
                                               const SocksAddress &target);

/// Reads the response header (version 0, addons length, addons) off the front of what the
/// server sends, in as many pieces as it comes in.
class VlessResponseParser {
public:
    /// Consumes header bytes from `data`; returns how many (the rest is payload once `done`).
    /// Sets `ec` when the bytes cannot be a VLESS response.
    std::size_t feed(const std::uint8_t *data, std::size_t size, error_code &ec);
    bool done() const { return state_ == State::done; }

private:
    enum class State { version, addons_length, addons, done };
    State state_ = State::version;
    std::size_t addons_left_ = 0;
};

} // namespace core

template <> struct boost::system::is_error_code_enum<core::VlessError> : std::true_type {};
