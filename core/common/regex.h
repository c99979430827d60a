#pragma once
#include <memory>
#include <string>
#include <string_view>

namespace core {

/// A compiled regular expression in the dialect Clash documents write (Perl's: inline flags
/// such as "(?i)" anywhere, look-ahead, lazy quantifiers), over UTF-8 text: "." and classes
/// take whole characters and case-insensitive matching covers non-ASCII letters. Backed by
/// PCRE2, compiled to machine code where the platform allows. Copies share the compiled
/// form; matching is safe from any number of threads.
class Regex {
public:
    /// Throws std::invalid_argument with PCRE2's reason and the offset it stopped at.
    explicit Regex(std::string_view pattern);

    /// True when the expression matches somewhere in `text`. Text that is not valid UTF-8
    /// is matched as far as it is valid, never rejected.
    bool search(std::string_view text) const;
    /// `text` with every match replaced by `replacement`, where $1 or ${1} stand for a
    /// group's text ($$ for a dollar sign; groups that did not take part are empty).
    /// Returns `text` unchanged when the replacement is malformed.
    std::string replace_all(std::string_view text, std::string_view replacement) const;

private:
    struct Code;
    std::shared_ptr<const Code> code_;
};

} // namespace core
