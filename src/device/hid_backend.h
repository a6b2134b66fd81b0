#pragma once
// The few hidapi operations the handbrake needs, behind one interface so the simulated handbrake can
// stand in for the system's devices. Errors carry the backend's own text only; the transport adds the
// Turkish context. A device is used by one thread at a time (the HidState lock sees to that).
#include "core/result.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace velko::device {

struct HidDeviceInfo {
    std::string path;
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    std::uint16_t usage_page = 0;
    std::uint16_t usage = 0;
    int interface_number = -1;
};

class HidDevice {
public:
    virtual ~HidDevice() = default;  // closes the device
    virtual Result<std::size_t> write(std::span<const std::uint8_t> report) = 0;
    // Bytes read into `buffer`; 0 when nothing arrived within `timeout_ms`.
    virtual Result<std::size_t> read_timeout(std::span<std::uint8_t> buffer, int timeout_ms) = 0;
};

class HidBackend {
public:
    virtual ~HidBackend() = default;
    // Idempotent; later calls answer the first outcome.
    virtual Result<void> init() = 0;
    // Every HID collection of the system, in the system's order.
    virtual Result<std::vector<HidDeviceInfo>> enumerate() = 0;

private:
    // No caller but HidOpener (device/transport.cpp), whose opens make sure of the unit behind the
    // application's collection or open the bootloader's: the compiler refuses every other road.
    virtual Result<std::unique_ptr<HidDevice>> open_path(const std::string& path) = 0;
    friend struct HidOpener;
};

// hidapi's hidraw backend; one per process.
HidBackend& hidapi_backend();

}  // namespace velko::device
