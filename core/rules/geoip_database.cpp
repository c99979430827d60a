/*
 * Wraps a libmaxminddb handle. open() builds it only when the file exists and MMDB_open succeeds,
 * and country() turns an address into the upper-cased country.iso_code of the record found.
 */
#include "rules/geoip_database.h"

#include <algorithm>

#include <maxminddb.h>

namespace core {

std::unique_ptr<GeoIpDatabase> GeoIpDatabase::open(const std::filesystem::path &file) {
    std::error_code ec;
    if (!std::filesystem::exists(file, ec))
        return nullptr;
    // The constructor is private, so instances come only from here. On failure db_ is reset, so
    // the destructor never closes a handle that was not opened.
    auto db = std::unique_ptr<GeoIpDatabase>(new GeoIpDatabase());
    db->db_ = std::make_unique<MMDB_s>();
    if (MMDB_open(file.c_str(), MMDB_MODE_MMAP, db->db_.get()) != MMDB_SUCCESS) {
        db->db_.reset();
        return nullptr;
    }
    return db;
}

GeoIpDatabase::~GeoIpDatabase() {
    if (db_)
        MMDB_close(db_.get());
}

std::string GeoIpDatabase::country(const asio::ip::address &ip) const {
    if (!db_)
        return {};
    std::string text = ip.to_string();
    int gai_error = 0, mmdb_error = 0;
    auto result = MMDB_lookup_string(db_.get(), text.c_str(), &gai_error, &mmdb_error);
    // Any resolver error, library error or missing record gives an empty code, as does a record
    // whose country.iso_code is absent or not a UTF-8 string.
    if (gai_error != 0 || mmdb_error != MMDB_SUCCESS || !result.found_entry)
        return {};
    MMDB_entry_data_s data;
    if (MMDB_get_value(&result.entry, &data, "country", "iso_code", nullptr) != MMDB_SUCCESS ||
        !data.has_data || data.type != MMDB_DATA_TYPE_UTF8_STRING)
        return {};
    // The library's string is not NUL-terminated, so data_size gives its length.
    std::string code(data.utf8_string, data.data_size);
    std::transform(code.begin(), code.end(), code.begin(),
                   [](unsigned char c) { return std::toupper(c); });
    return code;
}

} // namespace core
