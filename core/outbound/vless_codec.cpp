#include "outbound/vless_codec.h"

#include <algorithm>

namespace core {

namespace {
class VlessCategory final : public boost::system::error_category {
public:
    const char *name() const noexcept override { return "vless"; }
    std::string message(int code) const override {
        switch (static_cast<VlessError>(code)) {
        case VlessError::bad_version:
            return "the server's response is not VLESS (wrong version)";
        case VlessError::bad_udp_frame:
            return "the server ended the stream inside a UDP packet";
        }
        return "VLESS error";
    }
};

int vless_hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
} // namespace

const boost::system::error_category &vless_category() {
    static const VlessCategory category;
    return category;
}

std::optional<VlessId> parse_vless_uuid(std::string_view text) {
    const bool dashed = text.size() == 36;
    if (!dashed && text.size() != 32)
        return std::nullopt;
    VlessId id{};
    std::size_t digit = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (dashed && (i == 8 || i == 13 || i == 18 || i == 23)) {
            if (text[i] != '-')
                return std::nullopt;
            continue;
        }
        int v = vless_hex_digit(text[i]);
        if (v < 0)
            return std::nullopt;
        id[digit / 2] = static_cast<std::uint8_t>(id[digit / 2] << 4 | v);
        ++digit;
    }
    return id;
}

std::vector<std::uint8_t> vless_request_header(const VlessId &id, VlessCommand command,
                                               const SocksAddress &target) {
    std::vector<std::uint8_t> out;
    out.reserve(1 + id.size() + 1 + 1 + SocksAddress::max_encoded_size);
    out.push_back(0); // version
    out.insert(out.end(), id.begin(), id.end());
    out.push_back(0); // no addons
    out.push_back(static_cast<std::uint8_t>(command));
    // VLESS puts the port first and numbers the address types its own way.
    auto socks = target.encode();
    std::uint8_t socks_type = socks.front();
    out.push_back(socks[socks.size() - 2]);
    out.push_back(socks[socks.size() - 1]);
    out.push_back(socks_type == 1 ? 1 : socks_type == 3 ? 2 : 3);
    out.insert(out.end(), socks.begin() + 1, socks.end() - 2);
    return out;
}

std::size_t VlessResponseParser::feed(const std::uint8_t *data, std::size_t size,
                                      error_code &ec) {
    ec = {};
    std::size_t used = 0;
    while (used < size && state_ != State::done) {
        switch (state_) {
        case State::version:
            if (data[used++] != 0) {
                ec = VlessError::bad_version;
                return used;
            }
            state_ = State::addons_length;
            break;
        case State::addons_length:
            addons_left_ = data[used++];
            state_ = addons_left_ ? State::addons : State::done;
            break;
        case State::addons: {
            // Addons carry nothing a client without flow needs: skipped.
            std::size_t n = std::min(addons_left_, size - used);
            used += n;
            addons_left_ -= n;
            if (addons_left_ == 0)
                state_ = State::done;
            break;
        }
        case State::done:
            break;
        }
    }
    return used;
}

} // namespace core
