// state.json of both programs, read as its record.
#include "maintenance/maintenance_state.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    velko::fuzz::check_record_text<velko::maintenance::MaintenanceState>(velko::fuzz::as_text(data, size));
    return 0;
}
