/*
 * Defines the Boost error category for ObfsError codes: its name "obfs" and a readable message for
 * each code.
 */
#include "transport/obfs_error.h"

#include <string>

namespace core {

namespace {
class Category final : public boost::system::error_category {
public:
    const char *name() const noexcept override { return "obfs"; }
    std::string message(int ev) const override {
        switch (static_cast<ObfsError>(ev)) {
        case ObfsError::not_switched:
            return "obfs: the server did not switch protocols (not an obfs server in http "
                   "mode?)";
        case ObfsError::not_tls:
            return "obfs: the server's answer is not TLS records (not an obfs server in tls "
                   "mode?)";
        case ObfsError::truncated:
            return "obfs: the server ended the stream in the middle of a record";
        }
        // Values that match no enumerator get a generic text that includes the number.
        return "obfs: error " + std::to_string(ev);
    }
};
} // namespace

const boost::system::error_category &obfs_category() {
    // Built once on first use; every call returns the same category object.
    static const Category category;
    return category;
}

} // namespace core
