#pragma once
// After the new image was written and the device restarted: does the new firmware come up, does the
// bootloader accept it for good, and, when not, is the device back on its old firmware. Each of
// these opens and closes handles of its own; only the final drop of the cached application handle
// touches HidState.
#include "core/result.h"
#include "core/semver.h"
#include "device/device.h"
#include "firmware/bootloader_protocol.h"
#include "firmware/install_response.h"
#include "firmware/slot_map.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace velko::firmware {

// "A", "B", or "?" for anything else.
std::string slot_label(std::uint8_t slot);

inline constexpr std::chrono::seconds kRollbackWait{45};

// What the running application reports: its version (0x10) and the slot it runs from (0x50).
struct ApplicationReport {
    SemVer version;
    std::uint8_t slot = 0;
};

// Success when `seen` is `expected` on `slot`; otherwise the text of what was seen instead.
Result<void> report_matches(const ApplicationReport& seen, const SemVer& expected, std::uint8_t slot);

// Polls every 250 ms until the application reports `expected` on `slot`; the error is the last
// poll's finding. A poll that has started runs to its end.
Result<void> wait_for_application(const DeviceLink& link, const SemVer& expected, std::uint8_t slot,
                                  std::chrono::nanoseconds timeout);
// The first report of a running application, polled the same way.
Result<ApplicationReport> read_running_application(const DeviceLink& link, std::chrono::nanoseconds timeout);

// What a failed bootloader step reports: that another unit runs in the place of the one being
// installed, when it does (the bootloader itself reports no unique id); else its own error.
std::string unit_change_or(const DeviceLink& link, std::string error);

struct HealthReading {
    BootloaderHandle handle;      // the caller restarts the device through it and closes it
    Result<BootloaderInfo> info;  // the bootloader's state, or why it could not be read
};

// Asks the running new firmware to hand over to the bootloader and reads the bootloader's state. An
// error means no bootloader handle was opened; once one is, it comes back even when the reading
// failed, so the caller can restart the device.
Result<HealthReading> verify_health_via_bootloader(const DeviceLink& link, std::uint8_t target_slot);

// Waits up to 45 s for the old version on the old slot and records the outcome in the answer.
FirmwareInstallResponse check_rollback(const DeviceLink& link, FirmwareInstallResponse response,
                                       const SemVer& old_version, std::uint8_t old_slot, std::string failure);
// The outcome of a look for the old firmware (`back`: its error says what was seen instead).
FirmwareInstallResponse record_rollback(FirmwareInstallResponse response, const Result<void>& back,
                                        std::uint8_t old_slot, std::string failure);

// Closes and forgets the cached application handle and the identity read time, and hands the
// bootloader back to the device commands' lookup; takes the lock.
// The final step of every install, whatever its ending.
void release_device_handle(device::HidState& hid);

}  // namespace velko::firmware
