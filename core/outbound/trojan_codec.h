#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#include "common/asio.h"
#include "transport/socks_address.h"

namespace core {

/// What a Trojan server sent wrong.
enum class TrojanError {
    bad_udp_frame = 1, ///< a UDP frame with an unknown address type or without its CRLF
    truncated_udp_frame, ///< the stream ended inside a UDP frame
};

const boost::system::error_category &trojan_category();
inline error_code make_error_code(TrojanError e) {
    return {static_cast<int>(e), trojan_category()};
}

/// Trojan commands.
enum class TrojanCommand : std::uint8_t { connect = 1, udp_associate = 3 };

/// hex(SHA224(password)): the 56 characters that open every request.
std::string trojan_password_hash(const std::string &password);

/// The request: the password hash, CRLF, the command, the target (SOCKS form), CRLF.
std::vector<std::uint8_t> trojan_request_header(const std::string &password_hash,
                                                TrojanCommand command,
                                                const SocksAddress &target);

/// Longest UDP frame header: the address, the length and the CRLF.
constexpr std::size_t kTrojanUdpHeaderMax = SocksAddress::max_encoded_size + 2 + 2;

/// Writes the header of a UDP frame (address, length, CRLF) to `out` (room for
/// kTrojanUdpHeaderMax); returns its size.
std::size_t encode_trojan_udp_header(const SocksAddress &address, std::uint16_t length,
                                     std::uint8_t *out);

/// The header of a UDP frame as read from the server.
struct TrojanUdpHeader {
    SocksAddress address;
    std::uint16_t length = 0; ///< payload bytes after the header
};

/// How many bytes the UDP frame header at `data` takes, as far as its first `size` bytes tell:
/// a value above `size` means that many are needed before anything more is known. Sets `ec`
/// when the bytes cannot start a header.
std::size_t trojan_udp_header_size(const std::uint8_t *data, std::size_t size, error_code &ec);

/// Decodes a whole header (`size` as trojan_udp_header_size said). Sets `ec` when the address
/// or the CRLF is wrong.
TrojanUdpHeader decode_trojan_udp_header(const std::uint8_t *data, std::size_t size,
                                         error_code &ec);

} // namespace core

template <> struct boost::system::is_error_code_enum<core::TrojanError> : std::true_type {};
