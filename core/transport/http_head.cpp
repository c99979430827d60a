/*
 * Parses, queries, edits and writes back the start line and header fields of HTTP/1.x messages,
 * and reads one head off a stream. read_http_head gathers bytes up to the blank line, and
 * HttpHead::parse splits that text into a start line and ordered name/value pairs. Fields are
 * searched by name ignoring ASCII case, and set replaces every same-named field before appending.
 * serialize writes the head back with CR LF line ends and the closing blank line, and two helpers
 * read numbers from a status line and from a chunk size line.
 */
#include "transport/http_head.h"

#include "common/parse_int.h"

#include <cctype>

namespace core {

// Bytes are cast to unsigned char because tolower does not accept negative values other than EOF;
// strings of different lengths fail before any byte is compared.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

namespace {
// A trailing CR is stripped as well as blanks, so a value from a line that still ends in CR comes
// out clean.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}
} // namespace

std::string HttpHead::get(std::string_view name) const {
    for (const auto &[k, v] : fields)
        if (iequals(k, name))
            return v;
    return {};
}

bool HttpHead::has(std::string_view name) const {
    for (const auto &[k, v] : fields)
        if (iequals(k, name))
            return true;
    return false;
}

// Each comma-separated piece of every field with this name is trimmed and compared, so
// "Connection: keep-alive, Upgrade" matches "upgrade".
bool HttpHead::has_token(std::string_view name, std::string_view token) const {
    for (const auto &[k, v] : fields) {
        if (!iequals(k, name))
            continue;
        std::string_view rest = v;
        while (!rest.empty()) {
            auto comma = rest.find(',');
            if (iequals(trim(rest.substr(0, comma)), token))
                return true;
            if (comma == std::string_view::npos)
                break;
            rest.remove_prefix(comma + 1);
        }
    }
    return false;
}

void HttpHead::remove(std::string_view name) {
    std::erase_if(fields, [&](const auto &f) { return iequals(f.first, name); });
}

// Removing first leaves exactly one field with this name, now at the end of the list.
void HttpHead::set(std::string name, std::string value) {
    remove(name);
    fields.emplace_back(std::move(name), std::move(value));
}

std::string HttpHead::serialize() const {
    std::string out = start_line + "\r\n";
    for (const auto &[k, v] : fields)
        out += k + ": " + v + "\r\n";
    out += "\r\n";
    return out;
}

// Lines may end in LF or CR LF. Parsing stops at the first empty line, so any body bytes after it
// are ignored.
std::optional<HttpHead> HttpHead::parse(std::string_view text) {
    HttpHead head;
    bool first = true;
    while (!text.empty()) {
        auto eol = text.find('\n');
        std::string_view line = text.substr(0, eol);
        // When no LF remains, the rest of the text is the last line.
        text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (first) {
            if (line.empty())
                return std::nullopt;
            head.start_line = std::string(line);
            first = false;
            continue;
        }
        if (line.empty())
            break;
        auto colon = line.find(':');
        if (colon == std::string_view::npos)
            return std::nullopt;
        // A name that is only blanks would be forwarded as ": value", which no peer parses.
        auto name = trim(line.substr(0, colon));
        if (name.empty())
            return std::nullopt;
        head.fields.emplace_back(std::string(name), std::string(trim(line.substr(colon + 1))));
    }
    if (first)
        return std::nullopt;
    return head;
}

awaitable<HeadReadStatus> read_http_head(Stream &stream, std::string &buffer, std::string &head,
                                         std::size_t limit) {
    std::size_t scanned = 0;
    char chunk[4096];
    while (true) {
        // The search resumes three bytes before the previous end, so a terminator split across two
        // reads is found without rescanning. If the buffer ended "\r\n\r" at 97..99 and the next
        // read adds "\n", the search from 97 finds it.
        auto end = buffer.find("\r\n\r\n", scanned > 3 ? scanned - 3 : 0);
        if (end != std::string::npos) {
            head = buffer.substr(0, end + 4);
            buffer.erase(0, end + 4);
            co_return HeadReadStatus::Ok;
        }
        scanned = buffer.size();
        // The limit is checked only before a read, so the buffer can exceed it by up to one
        // 4096-byte chunk.
        if (buffer.size() >= limit)
            co_return HeadReadStatus::TooLarge;
        error_code ec;
        std::size_t n = co_await stream.read_some(asio::buffer(chunk), ec);
        // Any read error, EOF included, reports Closed, and the bytes already read stay in buffer.
        if (ec)
            co_return HeadReadStatus::Closed;
        buffer.append(chunk, n);
    }
}

int http_status_code(std::string_view start_line) {
    // "HTTP/1.1 204 No Content" yields "204". A line that is too short or has no number there
    // yields 0.
    constexpr std::size_t kCodeAt = 9; // after "HTTP/1.1 "
    if (start_line.size() < kCodeAt + 3)
        return 0;
    return parse_int(start_line.substr(kCodeAt, 3), 0, 999).value_or(0);
}

// The line is cut at the first ';', CR or LF, so "1a;x=y\r\n" parses "1a", which is 26.
std::optional<std::uint64_t> chunk_size(std::string_view line) {
    return parse_hex<std::uint64_t>(line.substr(0, line.find_first_of(";\r\n")));
}

} // namespace core
