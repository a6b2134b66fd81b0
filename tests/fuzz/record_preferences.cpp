// preferences.json, read as its record.
#include "services/preferences.h"
#include "fuzz_check.h"

// Views the input as text and runs the shared record check for MaintenancePreferences on it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    velko::fuzz::check_record_text<velko::services::MaintenancePreferences>(velko::fuzz::as_text(data, size));
    return 0;
}
