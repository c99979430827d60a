/*
 * Gives VmessError values a boost error category, so they travel as error_code and print a
 * readable reason.
 */
#include "outbound/vmess_error.h"

#include <string>

namespace core {

namespace {
class VmessErrorCategory final : public boost::system::error_category {
public:
    const char *name() const noexcept override { return "vmess"; }
    std::string message(int ev) const override {
        // A value outside the enum falls out of the switch to the generic text with its number,
        // e.g. "VMess: error 42".
        switch (static_cast<VmessError>(ev)) {
        case VmessError::header_unreadable:
            return "VMess: the server's response header does not open (not a VMess server, or "
                   "a wrong uuid?)";
        case VmessError::foreign_response:
            return "VMess: the server's response does not answer this request";
        case VmessError::authentication_failed:
            return "VMess: the server's data does not authenticate (wrong cipher?)";
        case VmessError::bad_length:
            return "VMess: the server sent a chunk of an impossible length";
        case VmessError::truncated:
            return "VMess: the server ended the stream in the middle of a chunk";
        case VmessError::no_answer:
            return "VMess: the server closed the connection without answering (wrong uuid, "
                   "clock more than two minutes off, or the target is unreachable)";
        }
        return "VMess: error " + std::to_string(ev);
    }
};
} // namespace

const boost::system::error_category &vmess_category() {
    // A single function-local instance, built on first use. This category has no id, so boost
    // compares categories by address, and every VmessError code must point at this one object.
    static const VmessErrorCategory category;
    return category;
}

} // namespace core
