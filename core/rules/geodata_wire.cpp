/*
 * Implements the bounds-checked protobuf primitives. Each method moves pos_ past exactly the value
 * it reads and throws GeoDataError instead of reading beyond data_. key() and the typed readers
 * build on varint() and bytes(), and skip() lets callers pass over fields they do not decode.
 */
#include "rules/geodata_wire.h"

namespace core {

std::uint64_t ProtoReader::varint() {
    std::uint64_t value = 0;
    // Each byte carries seven bits, lowest group first, and a set high bit means another byte
    // follows: the bytes 0x96 0x01 give 0x16 | (1 << 7) = 150. Ten bytes cover 64 bits, so an
    // eleventh continuation byte throws.
    for (int shift = 0; shift < 64; shift += 7) {
        if (pos_ >= data_.size())
            throw GeoDataError("the data ends inside a number");
        auto byte = static_cast<std::uint8_t>(data_[pos_++]);
        value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
        if (!(byte & 0x80))
            return value;
    }
    throw GeoDataError("a number is longer than ten bytes");
}

ProtoReader::Key ProtoReader::key() {
    std::uint64_t k = varint();
    Key out;
    // The low three bits are the wire type and the rest the field number; field 0 and numbers
    // above 2^29−1, the largest protobuf allows, are rejected.
    out.field = static_cast<std::uint32_t>(k >> 3);
    out.wire_type = static_cast<std::uint8_t>(k & 7);
    if (out.field == 0 || (k >> 3) > 0x1fffffff)
        throw GeoDataError("bad field number");
    return out;
}

std::string_view ProtoReader::bytes() {
    std::uint64_t length = varint();
    // The length is compared with the remaining size instead of pos_ + length, so a huge length
    // cannot overflow the sum.
    if (length > data_.size() - pos_)
        throw GeoDataError("a field runs past the end of the data");
    auto out = data_.substr(pos_, static_cast<std::size_t>(length));
    pos_ += static_cast<std::size_t>(length);
    return out;
}

void ProtoReader::skip(std::uint8_t wire_type) {
    auto advance = [this](std::size_t n) {
        if (n > data_.size() - pos_)
            throw GeoDataError("a field runs past the end of the data");
        pos_ += n;
    };
    switch (wire_type) {
    case Varint:
        varint();
        return;
    case Fixed64:
        advance(8);
        return;
    case LengthDelimited:
        bytes();
        return;
    case Fixed32:
        advance(4);
        return;
    // Wire types 3 and 4 (groups) and anything unknown throw, because their length cannot be known
    // without decoding them.
    default:
        throw GeoDataError("unknown wire type " + std::to_string(wire_type));
    }
}

std::string_view ProtoReader::bytes_of(const Key &key) {
    if (key.wire_type != LengthDelimited)
        throw GeoDataError("field " + std::to_string(key.field) + " is not length-delimited");
    return bytes();
}

std::uint64_t ProtoReader::varint_of(const Key &key) {
    if (key.wire_type != Varint)
        throw GeoDataError("field " + std::to_string(key.field) + " is not a number");
    return varint();
}

} // namespace core
