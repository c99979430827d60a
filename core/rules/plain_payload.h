#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace core {

/// The usual shape of a YAML rule provider, read line by line: a `payload:` key and a block
/// list of plain or quoted one-line scalars, with blank lines and comment lines between. Lists
/// of a hundred thousand entries are common, and the general YAML reader takes ten times as
/// long and several times the memory for them. False for anything else (flow lists, anchors,
/// escapes, trailing comments, other keys, control characters...), which the general reader
/// then reads.
bool read_plain_payload(std::string_view text, std::vector<std::string> &out);

/// An entry of a rule provider (a line of the text form, an item of the YAML form) as the
/// provider keeps it: spaces around it and one pair of quotes around that taken off.
std::string provider_entry(std::string s);

} // namespace core
