#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace core {

/// Reads a document's top-level `proxies:` list entry by entry, so that a subscription of tens
/// of thousands of nodes is never one yaml-cpp tree (a tree costs about 8 KiB per entry).
///
/// `split` hands back each entry as a YAML text of its own and the rest of the document with
/// the list's lines blanked: the rest keeps its line numbers, so errors in groups or rules
/// point where they did. Whatever it cannot split faithfully it leaves to the caller's reading
/// of the whole tree (nullopt): an alias that reaches from an entry to an anchor outside it (or
/// into an entry from outside), a quoted `"<<"` key in an entry (the re-written text would make
/// it a merge key), a top level written in flow style, a `proxies:` value that is not a list,
/// a repeated `proxies:` key, a document yaml-cpp refuses.
class ProxyListReader {
public:
    struct Entry {
        std::string text; ///< the entry alone, as YAML (anchors inside it kept)
        int line = 0;     ///< where it starts in the document, from 1
    };
    struct Split {
        std::string rest; ///< the document with the list's value blanked (`proxies:` is null)
        std::vector<Entry> entries;
        bool has_list = false; ///< the document has a `proxies:` list (perhaps empty)
    };

    static std::optional<Split> split(std::string_view yaml);
};

} // namespace core
