// The app release endpoint's body, read as its record.
#include "maintenance/app_release.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    velko::fuzz::check_record_text<velko::maintenance::AppReleaseEnvelope>(velko::fuzz::as_text(data, size));
    return 0;
}
