// The handbrake's replies: the pure decoders on the input as one reply, and the status read, the
// update-slot query and a raw command over a device that answers with the input. Every report sent
// is one whole report with the report id; what the status record says reads back from its JSON.
#include "device/device.h"
#include "fuzz_check.h"
#include "scripted_device.h"

using namespace velko;

namespace {

class ScriptedBackend : public device::HidBackend {
public:
    ScriptedBackend(std::span<const std::uint8_t> script, const fuzz::VirtualClock& clock)
        : script_(script), clock_(clock) {}
    Result<void> init() override { return {}; }
    Result<std::vector<device::HidDeviceInfo>> enumerate() override {
        return std::vector<device::HidDeviceInfo>{
            {"/dev/hidraw-fuzz", device::kVendorId, device::kProductId, device::kVendorUsagePage, device::kVendorUsage, 0}};
    }
    Result<std::unique_ptr<device::HidDevice>> open_path(const std::string&) override {
        return std::unique_ptr<device::HidDevice>(std::make_unique<fuzz::ScriptedDevice>(script_, clock_, written));
    }
    // Every report written to any device opened; each device replays the script from its start.
    std::vector<std::vector<std::uint8_t>> written;

private:
    std::span<const std::uint8_t> script_;
    const fuzz::VirtualClock& clock_;
};

void check_status(const device::DeviceStatus& status) {
    const std::string text = json::to_compact(device::write_device_status(status));
    auto again = json::parse<device::DeviceStatus>(text);
    VELKO_FUZZ_CHECK(again.ok(), again.ok() ? text : again.message());
    VELKO_FUZZ_CHECK(json::to_compact(device::write_device_status(*again)) == text, text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    if (size >= 14) check_status(device::decode_sensor_reply(input));
    if (auto usage = device::decode_usage_reply(input)) {
        const std::string text = json::to_compact(device::write_usage_stats(*usage));
        VELKO_FUZZ_CHECK(json::parse_value(text).ok(), text);
    }
    (void)device::decode_update_slot_reply(input);

    fuzz::VirtualClock clock;
    ScriptedBackend backend(input, clock);
    device::HidState state(backend, clock);
    check_status(device::zarn_read_status(state));
    {
        auto lock = state.lock();
        (void)device::read_update_slot_info(lock);
    }
    const std::uint8_t payload[] = {0x01, 0x02};
    auto reply = device::run_device_command(state, 0x01, payload, std::nullopt, 0);
    if (reply.ok()) VELKO_FUZZ_CHECK(!reply->empty() && (*reply)[0] == 0x01, "a reply to another command was taken");

    for (const auto& report : backend.written)
        VELKO_FUZZ_CHECK(report.size() == device::kReportSize && (report[0] == device::kReportId || report[0] == 0),
                             "a report of the wrong size or id was sent");
    return 0;
}
