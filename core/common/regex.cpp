#include "common/regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <stdexcept>

namespace core {

struct Regex::Code {
    pcre2_code *code = nullptr;
    ~Code() { pcre2_code_free(code); }
};

namespace {
std::string error_text(int code) {
    PCRE2_UCHAR buffer[256];
    int n = pcre2_get_error_message(code, buffer, sizeof buffer);
    return n > 0 ? std::string(reinterpret_cast<const char *>(buffer), static_cast<std::size_t>(n))
                 : "error " + std::to_string(code);
}

/// One match block per thread, big enough for the whole match: `search` needs no groups.
pcre2_match_data *thread_match_data() {
    struct Holder {
        pcre2_match_data *data = pcre2_match_data_create(1, nullptr);
        ~Holder() { pcre2_match_data_free(data); }
    };
    thread_local Holder holder;
    return holder.data;
}

PCRE2_SPTR units(std::string_view s) {
    return reinterpret_cast<PCRE2_SPTR>(s.data());
}
} // namespace

Regex::Regex(std::string_view pattern) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    auto code = std::make_shared<Code>();
    code->code =
        pcre2_compile(units(pattern), pattern.size(),
                      PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &error, &offset, nullptr);
    if (!code->code)
        throw std::invalid_argument(error_text(error) + " at offset " + std::to_string(offset));
    // Without a JIT on this platform the interpreter matches the same, only slower.
    pcre2_jit_compile(code->code, PCRE2_JIT_COMPLETE);
    code_ = std::move(code);
}

bool Regex::search(std::string_view text) const {
    int rc = pcre2_match(code_->code, units(text), text.size(), 0, 0, thread_match_data(), nullptr);
    return rc >= 0; // 0: matched, with more groups than the block holds
}

std::string Regex::replace_all(std::string_view text, std::string_view replacement) const {
    constexpr uint32_t options = PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH |
                                 PCRE2_SUBSTITUTE_UNKNOWN_UNSET | PCRE2_SUBSTITUTE_UNSET_EMPTY;
    std::string out(text.size() + replacement.size() + 16, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        PCRE2_SIZE length = out.size();
        int rc = pcre2_substitute(code_->code, units(text), text.size(), 0, options, nullptr,
                                  nullptr, units(replacement), replacement.size(),
                                  reinterpret_cast<PCRE2_UCHAR *>(out.data()), &length);
        if (rc >= 0) {
            out.resize(length);
            return out;
        }
        if (rc != PCRE2_ERROR_NOMEMORY)
            break;
        out.resize(length); // the length it needs, counted on the first attempt
    }
    return std::string(text);
}

} // namespace core
