/*
 * Turns a `type: vmess` entry into a VmessProxy, or into an UnsupportedProxy carrying the reason
 * when its uuid, alterId, cipher or transport cannot be used. A dial opens the node's transport
 * layers and builds a random request whose framing depends on the cipher and on TCP or UDP. It
 * then sends the request through a VmessStream before returning. UDP dials the same way with the
 * network forced to UDP, then unwraps that VmessStream into a VmessPacketConn.
 */
#include "outbound/vmess_proxy.h"

#include "common/ascii.h"
#include "common/parse_int.h"
#include "outbound/unsupported_proxy.h"
#include "outbound/vmess_packet_conn.h"
#include "outbound/vmess_stream.h"

namespace core {

namespace {
int vmess_hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

/// The body cipher a node's `cipher` names; nullopt for one this core does not speak.
std::optional<VmessSecurity> vmess_security(const std::string &cipher) {
    // auto lets the client choose: AES-GCM, which every x86-64 and arm64 CPU accelerates.
    if (cipher.empty() || cipher == "auto" || cipher == "aes-128-gcm")
        return VmessSecurity::aes_128_gcm;
    // Names are compared as given, and make_vmess_proxy lowercases them first.
    if (cipher == "chacha20-poly1305" || cipher == "chacha20-ietf-poly1305")
        return VmessSecurity::chacha20_poly1305;
    if (cipher == "none")
        return VmessSecurity::none;
    if (cipher == "zero")
        return VmessSecurity::zero;
    // Any other name gives nullopt, which make_vmess_proxy turns into an unsupported node.
    return std::nullopt;
}
} // namespace

std::optional<std::array<std::uint8_t, 16>> parse_uuid(std::string_view text) {
    // The braced 38-character form is accepted by dropping the braces. Anything else must be
    // exactly 36 characters.
    if (text.size() == 38 && text.front() == '{' && text.back() == '}')
        text = text.substr(1, 36);
    if (text.size() != 36)
        return std::nullopt;
    std::array<std::uint8_t, 16> out{};
    std::size_t byte = 0;
    for (std::size_t i = 0; i < text.size();) {
        // Dashes must sit at 8, 13, 18 and 23. The hex groups are 8-4-4-4-12 long, all even, so a
        // pair read at i never straddles a dash, and the 32 digits fill all 16 bytes.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-')
                return std::nullopt;
            ++i;
            continue;
        }
        const int high = vmess_hex_digit(text[i]);
        const int low = vmess_hex_digit(text[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        out[byte++] = static_cast<std::uint8_t>(high << 4 | low);
        i += 2;
    }
    return out;
}

awaitable<StreamPtr> VmessProxy::protocol_handshake(StreamPtr stream, const Metadata &md) {
    // The node's transport layers wrap the stream first, and the request then travels inside them.
    stream = co_await open_transport(std::move(stream), options_.transport);
    const bool udp = md.network == Network::Udp;
    // A UDP session picks the UDP command and forces chunked framing, even for zero.
    auto request = VmessRequest::random(VmessFraming::of(options_.security, udp), udp,
                                        md.target(), md.destination_port);
    auto vmess = std::make_unique<VmessStream>(std::move(stream), options_.cmd_key,
                                               std::move(request));
    error_code ec;
    // Only the request is sent here; no response is awaited before returning.
    co_await vmess->send_request(ec);
    if (ec)
        throw DialError(name() + ": sending the request failed: " + ec.message());
    co_return vmess;
}

awaitable<PacketConnPtr> VmessProxy::dial_udp(const Metadata &md, const DialContext &ctx,
                                              std::vector<std::string> &chain) {
    if (!options_.udp)
        throw DialError(name() + ": UDP is off for this node (udp: true turns it on)");
    Metadata session = md;
    // Only the copy is marked UDP, so the handshake's network test sees UDP.
    session.network = Network::Udp;
    auto stream = co_await dial(session, ctx, chain);
    // The cast fails when the dialed stream is not the VmessStream itself. stream then still owns
    // it and frees it on the throw.
    auto *vmess = dynamic_cast<VmessStream *>(stream.get());
    if (!vmess)
        throw DialError(name() + ": no VMess session for UDP");
    // Ownership passes from stream to the new unique_ptr only after the cast succeeded.
    stream.release();
    co_return std::make_unique<VmessPacketConn>(std::unique_ptr<VmessStream>(vmess),
                                                SocksAddress{md.target(), md.destination_port});
}

ProxyPtr make_vmess_proxy(const EntryFields &c) {
    auto server = server_options(c);
    // Nodes we cannot speak stay listed (subscriptions mix them in), failing each dial with
    // the reason.
    auto unsupported = [&c](const std::string &reason) {
        return std::make_shared<UnsupportedProxy>(c.name, "Vmess", reason);
    };
    const std::string uuid_text = entry_text(c, "uuid");
    const auto uuid = parse_uuid(uuid_text);
    // An empty uuid and a malformed one give different reasons.
    if (!uuid)
        return unsupported(uuid_text.empty()
                               ? std::string("uuid is missing")
                               : "uuid '" + uuid_text + "' is not a UUID (8-4-4-4-12 hex digits)");
    const std::string alter_text = entry_text(c, "alterId");
    // A missing alterId counts as 0. Any value above 0 is refused, while 0 and negative numbers
    // pass.
    if (!alter_text.empty()) {
        auto alter_id = parse_int<long long>(alter_text, 0);
        if (!alter_id)
            return unsupported("alterId '" + alter_text + "' is not a whole number");
        if (*alter_id > 0)
            return unsupported("alterId > 0 (the legacy header) is not supported");
    }
    // Lowercased so "AES-128-GCM" matches, and the refusal quotes the lowercased text.
    const std::string cipher = ascii_lower(entry_text(c, "cipher"));
    const auto security = vmess_security(cipher);
    if (!security)
        return unsupported("VMess cipher '" + cipher + "' is not supported");
    std::string problem;
    auto transport = read_transport_options(c, server, false, problem);
    if (!transport)
        return unsupported(problem);
    // Cleared only after read_transport_options has been given server, so that call still received
    // the entry's tls value.
    server.tls = false; // TLS is the transport's layer here
    // The command key is derived once here from the 16 uuid bytes. The same options_.cmd_key is
    // then handed to every dial's VmessStream.
    VmessOptions options{vmess_cmd_key(*uuid), *security, std::move(*transport),
                         entry_flag(c, "udp")};
    return std::make_shared<VmessProxy>(c.name, std::move(server), std::move(options));
}

} // namespace core
