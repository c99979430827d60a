/*
 * Gives FramingError values a boost::system error category named "framing", whose messages say
 * what the server sent wrong and, for a refusal, which setting is the likely cause. The category
 * object is a function-local static, so every error_code made from a FramingError refers to the
 * same category and compares equal with others of its kind.
 */
#include "transport/framing_error.h"

#include <string>

namespace core {

namespace {
class Category final : public boost::system::error_category {
public:
    const char *name() const noexcept override { return "framing"; }
    std::string message(int ev) const override {
        switch (static_cast<FramingError>(ev)) {
        case FramingError::obfs_not_switched:
            return "obfs: the server did not switch protocols (not an obfs server in http "
                   "mode?)";
        case FramingError::obfs_not_tls:
            return "obfs: the server's answer is not TLS records (not an obfs server in tls "
                   "mode?)";
        case FramingError::obfs_truncated:
            return "obfs: the server ended the stream in the middle of a record";
        case FramingError::websocket_bad_frame:
            return "websocket: the server sent a malformed frame";
        case FramingError::mux_bad_frame:
            return "mux: the server sent a malformed frame";
        case FramingError::websocket_refused:
            return "websocket: the server did not switch protocols (wrong path or host?)";
        case FramingError::h2_refused:
            return "h2: the server refused the request (wrong path or host?)";
        case FramingError::h2_reset:
            return "h2: the server reset the stream";
        case FramingError::h2_protocol:
            return "h2: the server broke the HTTP/2 protocol";
        }
        // Reached for a number outside the enum, such as 0 or 10, which no case covers; the number
        // is kept in the text so it still shows in logs.
        return "framing error " + std::to_string(ev);
    }
};
} // namespace

const boost::system::error_category &framing_category() {
    static const Category category;
    return category;
}

} // namespace core
