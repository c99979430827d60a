#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace core {

/// A geodata file (GeoSite.dat, GeoIP.dat) that cannot be read.
class GeoDataError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Reads the protobuf wire format the geodata files are written in: field keys, varints and
/// length-delimited values, each bounds-checked. Fields a reader does not want are skipped
/// without being decoded. Malformed input throws GeoDataError.
class ProtoReader {
public:
    enum WireType : std::uint8_t { Varint = 0, Fixed64 = 1, LengthDelimited = 2, Fixed32 = 5 };
    struct Key {
        std::uint32_t field = 0;
        std::uint8_t wire_type = 0;
    };

    explicit ProtoReader(std::string_view data) : data_(data) {}

    bool done() const { return pos_ >= data_.size(); }
    Key key();
    std::uint64_t varint();
    /// A length-delimited value (string, bytes or embedded message).
    std::string_view bytes();
    /// Skips one value of the given wire type.
    void skip(std::uint8_t wire_type);
    /// Reads a length-delimited value when the key says so, else throws.
    std::string_view bytes_of(const Key &key);
    std::uint64_t varint_of(const Key &key);

private:
    std::string_view data_;
    std::size_t pos_ = 0;
};

/// Calls `on_entry(code, entry message)` for each entry of a geodata list: both files are a
/// list (field 1) of messages whose field 1 is the country or category code. The code comes
/// first in files written by the usual tools, but the format does not promise it: it is looked
/// for through the entry's fields without decoding the rest.
template <class F> void for_each_geodata_entry(std::string_view data, F &&on_entry) {
    constexpr std::uint32_t kListEntry = 1;
    constexpr std::uint32_t kEntryCode = 1;
    ProtoReader list(data);
    while (!list.done()) {
        auto k = list.key();
        if (k.field != kListEntry) {
            list.skip(k.wire_type);
            continue;
        }
        std::string_view entry = list.bytes_of(k);
        ProtoReader fields(entry);
        std::string_view code;
        while (!fields.done()) {
            auto f = fields.key();
            if (f.field == kEntryCode)
                code = fields.bytes_of(f);
            else
                fields.skip(f.wire_type);
        }
        on_entry(code, entry);
    }
}

} // namespace core
