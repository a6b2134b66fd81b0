// The bootloader's update exchange against a device that answers with the input: prepare, write the
// transport, verify, set pending, restart. Whatever it answers, each report sent is a whole report
// with id 0, and the chunks written are the transport's bytes in order from offset 0.
#include "device/device.h"
#include "firmware/bootloader_protocol.h"
#include "fuzz_check.h"
#include "scripted_device.h"

#include <string>

using namespace velko;

namespace {

std::uint32_t u32_at(const std::vector<std::uint8_t>& r, std::size_t at) {
    return std::uint32_t{r[at]} << 24 | std::uint32_t{r[at + 1]} << 16 | std::uint32_t{r[at + 2]} << 8 |
           std::uint32_t{r[at + 3]};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::VirtualClock clock;
    std::vector<std::vector<std::uint8_t>> written;
    fuzz::ScriptedDevice device(std::span<const std::uint8_t>(data, size), clock, written);
    std::string transport(300, '\0');
    for (std::size_t i = 0; i < transport.size(); ++i) transport[i] = static_cast<char>(i * 7 + 3);
    const std::uint32_t crc = 0x1234abcd;

    bool wrote = false;
    if (firmware::bootloader_prepare_slot(device, 2, static_cast<std::uint32_t>(transport.size()), crc, clock).ok()) {
        auto written = firmware::bootloader_write_transport(device, 2, transport, clock);
        wrote = written.ok();
        if (written.ok() && firmware::bootloader_verify_slot(device, 2, static_cast<std::uint32_t>(transport.size()), crc, clock).ok())
            (void)firmware::bootloader_set_pending(device, clock);
    }
    firmware::restart_into_application(device, clock);

    std::string chunks;
    for (const auto& report : written) {
        VELKO_FUZZ_CHECK(report.size() == device::kReportSize && report[0] == 0, "a report of the wrong size or id was sent");
        if (report[1] != firmware::kCmdWriteChunk) continue;
        VELKO_FUZZ_CHECK(report[2] == 2, "a chunk went to another slot");
        VELKO_FUZZ_CHECK(u32_at(report, 3) == chunks.size(), "a chunk out of order or written twice");
        const std::size_t count = report[7];
        VELKO_FUZZ_CHECK(count >= 1 && count <= firmware::kChunkSize, "a chunk of the wrong length");
        chunks.append(reinterpret_cast<const char*>(report.data() + 8), count);
    }
    VELKO_FUZZ_CHECK(transport.starts_with(chunks), "the chunks are not the transport");
    VELKO_FUZZ_CHECK(!wrote || chunks == transport, "the write reported done before the whole transport");
    return 0;
}
