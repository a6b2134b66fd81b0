// manifest.json of a firmware package, read as its record.
#include "firmware/package_manifest.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    velko::fuzz::check_record_text<velko::firmware::FirmwarePackageManifest>(velko::fuzz::as_text(data, size));
    return 0;
}
