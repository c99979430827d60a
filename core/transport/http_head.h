#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "transport/stream.h"

namespace core {

/// The start line and header fields of an HTTP/1.x message.
struct HttpHead {
    std::string start_line;
    std::vector<std::pair<std::string, std::string>> fields;

    /// Value of the first field named `name` (case-insensitive), or empty.
    std::string get(std::string_view name) const;
    bool has(std::string_view name) const;
    /// True when a comma-separated field contains `token` (case-insensitive).
    bool has_token(std::string_view name, std::string_view token) const;
    void remove(std::string_view name);
    void set(std::string name, std::string value);
    std::string serialize() const;

    /// nullopt on a malformed head (no start line, a field without a colon or without a name).
    static std::optional<HttpHead> parse(std::string_view text);
};

enum class HeadReadStatus { Ok, Closed, TooLarge };

/// Reads until the blank line that ends a head, at most `limit` bytes. On Ok, `head` holds
/// the text up to and including it and `buffer` keeps what followed.
awaitable<HeadReadStatus> read_http_head(Stream &stream, std::string &buffer, std::string &head,
                                         std::size_t limit);

bool iequals(std::string_view a, std::string_view b);

/// The status code on a response's start line ("HTTP/1.1 204 No Content": the three digits
/// after the version); 0 when there are none.
int http_status_code(std::string_view start_line);
/// The size on a chunk's size line: hex digits, then maybe ";extensions" and CR LF. nullopt
/// when malformed.
std::optional<std::uint64_t> chunk_size(std::string_view line);

} // namespace core
