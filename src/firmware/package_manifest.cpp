/*
 * Turns manifest bytes into the struct through its json_record field list.
 */
#include "firmware/package_manifest.h"

namespace velko::firmware {

Result<FirmwarePackageManifest> read_firmware_package_manifest(std::string_view bytes) {
    return json::parse<FirmwarePackageManifest>(bytes);
}

}  // namespace velko::firmware
