#pragma once
#include <filesystem>
#include <string_view>

namespace core {

/// A geodata file mapped read-only: its pages are read as the parser walks them and go back to
/// the page cache when it is closed, so reading the few categories a document uses out of a
/// file of thousands costs no heap.
class GeoDataMappedFile {
public:
    /// Throws GeoDataError when the file cannot be opened or mapped.
    explicit GeoDataMappedFile(const std::filesystem::path &file);
    ~GeoDataMappedFile();
    GeoDataMappedFile(const GeoDataMappedFile &) = delete;
    GeoDataMappedFile &operator=(const GeoDataMappedFile &) = delete;

    std::string_view data() const { return {static_cast<const char *>(base_), size_}; }

private:
    void *base_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace core
