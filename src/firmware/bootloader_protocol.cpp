/*
 * Speaks the bootloader's command protocol over its HID interface, with every command passing
 * through one exchange routine that builds the report, sends it and picks out the matching reply.
 * The helpers above it lay out the big-endian payloads and read the success byte. An update first
 * waits for the interface to appear, then prepares the slot, writes the chunks, verifies, sets the
 * pending slot and restarts, in that order. No state is kept between calls: the handle and the
 * clock come from the caller, and a failure is returned at once as an error text.
 */
#include "firmware/bootloader_protocol.h"

#include "device/device.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

namespace velko::firmware {

namespace {

// Most significant byte first: 0x00012345 is stored as 00 01 23 45. The caller must leave four
// writable bytes at `at`.
void put_u32(std::uint8_t* at, std::uint32_t v) {
    at[0] = static_cast<std::uint8_t>(v >> 24);
    at[1] = static_cast<std::uint8_t>(v >> 16);
    at[2] = static_cast<std::uint8_t>(v >> 8);
    at[3] = static_cast<std::uint8_t>(v);
}

// Layout: slot in byte 0, length in bytes 1 to 4, CRC in bytes 5 to 8. Prepare and verify share
// it, so both describe the image to the bootloader in the same form.
std::array<std::uint8_t, 9> slot_length_crc(std::uint8_t slot, std::uint32_t length, std::uint32_t crc) {
    std::array<std::uint8_t, 9> p{};
    p[0] = slot;
    put_u32(&p[1], length);
    put_u32(&p[5], crc);
    return p;
}

// A reply shorter than three bytes counts as failure, so callers may reach here without checking
// its size first.
bool succeeded(const std::vector<std::uint8_t>& reply) { return reply.size() >= 3 && reply[2] == 1; }

}  // namespace

Result<std::vector<std::uint8_t>> send_bootloader_command(device::HidDevice& handle, std::uint8_t cmd,
                                                          std::span<const std::uint8_t> payload,
                                                          std::uint64_t timeout_ms,
                                                          const platform::Clock& clock) {
    // Byte 0 stays 0 as the report id, the command goes to byte 1 and the payload starts at byte
    // 2; what the payload does not fill is sent as zeros. The copy stops at kMaxPayload without an
    // error, so callers must keep within it.
    std::array<std::uint8_t, device::kReportSize> report{};
    report[1] = cmd;
    std::copy_n(payload.begin(), std::min(payload.size(), device::kMaxPayload), report.begin() + 2);

    // Replies are matched by command code alone, so a leftover report from an earlier command with
    // the same code would otherwise pass for the answer to this one.
    device::drain_input_reports(handle);
    if (auto written = handle.write(report); !written)
        return Error::with_cause(device::command_error_text("Bootloader komutu yazilamadi 0x%02x", cmd), written.message());

    const device::MonoTime deadline = device::saturating_deadline(clock.steady_now(), timeout_ms);
    // Reports with another code are skipped and the wait goes on. The result has three endings: a
    // read error, an empty optional when the deadline passed, or the whole reply with its command
    // byte still at index 0.
    auto reply = device::await_report(handle, deadline, 80, kBootloaderReplySize, clock,
                                      [cmd](std::span<const std::uint8_t> b) -> std::optional<std::vector<std::uint8_t>> {
                                          if (b.empty() || b[0] != cmd) return std::nullopt;
                                          return std::vector<std::uint8_t>(b.begin(), b.end());
                                      });
    if (!reply) return Error::with_cause(device::command_error_text("Bootloader cevabi okunamadi 0x%02x", cmd), reply.message());
    if (!*reply) return Error(device::command_error_text("Bootloader komutu zaman asimina ugradi 0x%02x", cmd));
    return std::move(**reply);
}

Result<BootloaderHandle> wait_for_bootloader(const DeviceLink& link) {
    const device::MonoTime deadline = device::saturating_deadline(link.clock.steady_now(), 8000);
    std::string last = "Bootloader bekleniyor.";
    for (;;) {
        // The deadline is tested before each attempt, so the error handed back is the one from the
        // latest failed open, or the initial text if none was made.
        if (link.clock.steady_now() >= deadline) return Error(std::move(last));
        auto handle = device::open_bootloader_interface(link.backend);
        if (handle) return std::move(handle).value();
        last = handle.message();
        link.pause(std::chrono::milliseconds(220));
    }
}

bool hand_over_accepted(std::span<const std::uint8_t> reply) { return reply.size() >= 3 && reply[2] == 1; }

Result<BootloaderHandle> open_bootloader_after_hand_over(const DeviceLink& link, const std::optional<Error>& lost) {
    link.pause(std::chrono::milliseconds(700));
    auto handle = wait_for_bootloader(link);
    if (!handle && lost) return *lost;
    return handle;
}

Result<void> bootloader_prepare_slot(device::HidDevice& handle, std::uint8_t slot, std::uint32_t length,
                                     std::uint32_t crc, const platform::Clock& clock) {
    const auto payload = slot_length_crc(slot, length, crc);
    VELKO_TRY(auto reply, send_bootloader_command(handle, kCmdPrepareSlot, payload, 6000, clock));
    if (succeeded(reply)) return {};
    // The status byte sits at index 4 here but at index 3 in a chunk reply; 0 stands in when the
    // reply is too short to hold it.
    const unsigned status = reply.size() >= 5 ? reply[4] : 0;
    return Error("Bootloader hazirlama basarisiz: status=" + std::to_string(status));
}

Result<void> bootloader_write_transport(device::HidDevice& handle, std::uint8_t slot, std::string_view transport,
                                        const platform::Clock& clock) {
    // A transport of 130 bytes goes out as offsets 0, 56 and 112 with counts 56, 56 and 18. An
    // empty one sends nothing and succeeds.
    for (std::size_t offset = 0; offset < transport.size(); offset += kChunkSize) {
        const std::size_t count = std::min(kChunkSize, transport.size() - offset);
        std::array<std::uint8_t, 6 + kChunkSize> payload{};
        payload[0] = slot;
        put_u32(&payload[1], static_cast<std::uint32_t>(offset));
        payload[5] = static_cast<std::uint8_t>(count);
        std::copy_n(transport.begin() + static_cast<std::ptrdiff_t>(offset), count, payload.begin() + 6);
        // The span ends after the real data, so the last chunk of that example passes 24 payload
        // bytes, not 62.
        VELKO_TRY(auto reply,
                  send_bootloader_command(handle, kCmdWriteChunk, std::span(payload.data(), 6 + count), 1500, clock));
        if (!succeeded(reply)) {
            const unsigned status = reply.size() >= 4 ? reply[3] : 0;
            return Error("Firmware yazimi basarisiz: offset=" + std::to_string(offset) +
                         " status=" + std::to_string(status));
        }
    }
    return {};
}

Result<void> bootloader_verify_slot(device::HidDevice& handle, std::uint8_t slot, std::uint32_t length,
                                    std::uint32_t crc, const platform::Clock& clock) {
    const auto payload = slot_length_crc(slot, length, crc);
    VELKO_TRY(auto reply, send_bootloader_command(handle, kCmdVerifySlot, payload, 3000, clock));
    if (succeeded(reply)) return {};
    // The CRC the bootloader reports is read big-endian from bytes 3 to 6. A reply too short for
    // it is shown as 0x00000000.
    std::uint32_t actual = 0;
    if (reply.size() >= 7)
        actual = (std::uint32_t{reply[3]} << 24) | (std::uint32_t{reply[4]} << 16) | (std::uint32_t{reply[5]} << 8) |
                 reply[6];
    char text[64];
    std::snprintf(text, sizeof text, "Firmware verify basarisiz: actual=0x%08x", static_cast<unsigned>(actual));
    return Error(text);
}

Result<std::uint8_t> bootloader_set_pending(device::HidDevice& handle, const platform::Clock& clock) {
    VELKO_TRY(auto reply, send_bootloader_command(handle, kCmdSetPending, {}, 1500, clock));
    if (!succeeded(reply)) return Error("Pending slot ayarlanamadi.");
    return std::uint8_t{reply.size() >= 4 ? reply[3] : std::uint8_t{0}};
}

void restart_into_application(device::HidDevice& handle, const platform::Clock& clock) {
    (void)send_bootloader_command(handle, kCmdRestart, {}, kRestartTimeoutMs, clock);
}

}  // namespace velko::firmware
