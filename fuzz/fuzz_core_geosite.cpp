// The readers of GeoSite.dat and GeoIP.dat: any input either reads or is refused with
// GeoDataError, and data the whole-file check accepts reads without an error.
#include <cstdint>
#include <string_view>

#include "rules/geodata_wire.h"
#include "rules/geoip_dat_file.h"
#include "rules/geosite_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char *>(data), size);
    const std::unordered_set<std::string> wanted = {"cn", "a", "geolocation-!cn"};
    bool valid = true;
    try {
        core::GeoSiteFile::validate(bytes);
    } catch (const core::GeoDataError &) {
        valid = false;
    }
    try {
        core::GeoSiteFile::read(bytes, wanted);
    } catch (const core::GeoDataError &) {
        if (valid)
            __builtin_trap(); // the check passed data the reader then refused
    }
    valid = true;
    try {
        core::GeoIpDatFile::validate(bytes);
    } catch (const core::GeoDataError &) {
        valid = false;
    }
    try {
        core::GeoIpDatFile::read(bytes, wanted);
    } catch (const core::GeoDataError &) {
        if (valid)
            __builtin_trap();
    }
    return 0;
}
