/*
 * Finds the handbrake among the listed HID collections, opens it and exchanges commands with it.
 * An exchange first uses the handle kept in HidState; when that fails, it is closed and
 * open_handbrake_for looks the device up again, checks the unit id and may restart a stranded
 * bootloader. The new handle goes into the state only after it has answered, except when it
 * belongs to another unit: then confirm_unit stores it at once and the command fails. Both kinds
 * of exchange end in transaction_once, which does the writing and waits for the matching report.
 */
#include "device/device.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace velko::device {

namespace {

// The first match in the system's order wins. The pointer leads into `list`, which must stay alive
// and unchanged while it is used.
const HidDeviceInfo* find_collection(const std::vector<HidDeviceInfo>& list, std::uint16_t page, std::uint16_t usage) {
    for (const HidDeviceInfo& d : list)
        if (d.vendor_id == kVendorId && d.product_id == kProductId && d.usage_page == page && d.usage == usage)
            return &d;
    return nullptr;
}

// The reply inside one input report, or none when the report belongs to something else.
std::optional<std::vector<std::uint8_t>> accept_report(std::span<const std::uint8_t> b, std::uint8_t report_id,
                                                       std::uint8_t cmd) {
    const std::size_t n = b.size();
    // Both forms give the callers the command byte first: a report 02 11 ... loses its id and
    // becomes 11 .... Without the id a 65-byte report is 64 bytes long, so a shorter one is not
    // taken for that form.
    if (report_id != 0) {
        if (n >= 2 && b[0] == report_id && b[1] == cmd) return std::vector<std::uint8_t>(b.begin() + 1, b.end());
        // Some stacks hand the report over without its id.
        if (n >= 64 && b[0] == cmd) return std::vector<std::uint8_t>(b.begin(), b.end());
        return std::nullopt;
    }
    if (n == 0 || b[0] != cmd) return std::nullopt;
    return std::vector<std::uint8_t>(b.begin(), b.end());
}

}  // namespace

// HidBackend's open has no caller but these two: the application's collection, which only
// open_unit_listed below reaches, and the bootloader's interface.
struct HidOpener {
    static Result<OpenedHid> open_application_collection(HidBackend& backend, const HidDeviceInfo& listed) {
        auto device = backend.open_path(listed.path);
        if (!device) return Error::with_cause("Zarn HID acilamadi", device.message());
        return OpenedHid{std::move(device).value(), kReportId};
    }
    static Result<std::unique_ptr<HidDevice>> open_bootloader_collection(HidBackend& backend, const HidDeviceInfo& listed) {
        // This road asks for no unique id, so the entry is tested again here to keep the
        // application's collection from being opened through it.
        if (listed.usage_page != kBootloaderUsagePage || listed.usage != kBootloaderUsage)
            return Error("Velko bootloader HID arayuzu bulunamadi.");
        return backend.open_path(listed.path);
    }
};

namespace {

Result<std::vector<HidDeviceInfo>> list_devices(HidBackend& backend) {
    if (auto init = backend.init(); !init) return Error::with_cause("HID baslatilamadi", init.message());
    auto list = backend.enumerate();
    if (!list) return Error::with_cause("HID baslatilamadi", list.message());
    return list;
}

struct UnitFound {
    OpenedHid hid;
    bool same = true;  // the unit with the unique id asked for, or none was asked for
};

// The one road to the application's collection: whenever a unique id is expected, the unit behind
// the handle gives its own (0x11) before anything else is sent; one that gives none is not it.
// `bootloader` gets the bootloader interface's entry when that is all of the handbrake listed.
Result<UnitFound> open_unit_listed(HidBackend& backend, const platform::Clock& clock,
                                   const std::optional<std::string>& uid, std::optional<HidDeviceInfo>* bootloader) {
    VELKO_TRY(std::vector<HidDeviceInfo> list, list_devices(backend));
    const HidDeviceInfo* chosen = find_collection(list, kVendorUsagePage, kVendorUsage);
    if (chosen == nullptr) chosen = find_collection(list, kGamePadUsagePage, kGamePadUsage);
    if (chosen == nullptr) {
        const HidDeviceInfo* resident = find_collection(list, kBootloaderUsagePage, kBootloaderUsage);
        // Written only in this case and never cleared here, so a caller that looks up repeatedly
        // has to reset it between calls.
        if (bootloader != nullptr && resident != nullptr) *bootloader = *resident;
        return Error("Velko Zarn Handbrake bulunamadi.");
    }
    VELKO_TRY(OpenedHid opened, HidOpener::open_application_collection(backend, *chosen));
    // With no unique id expected, whichever unit is listed counts as the same one, and nothing is
    // sent to it yet.
    if (!uid) return UnitFound{std::move(opened), true};
    auto identity = hid_transaction(*opened.device, opened.report_id, 0x11, {}, kIdentityTimeoutMs, clock);
    if (!identity) return std::move(identity).error();
    // A reply too short to hold an id decodes to none, which differs from the expected text, so it
    // counts as another unit.
    const bool same = decode_uid(*identity) == *uid;
    return UnitFound{std::move(opened), same};
}

constexpr const char* kStrandedText = "Velko Zarn Handbrake bootloader modunda; uygulamasi baslamadi.";

Result<UnitFound> look_up_handbrake(HidLock& held) {
    HidState& state = held.state;
    std::optional<HidDeviceInfo> bootloader;
    auto found = open_unit_listed(state.backend, state.clock, state.uid, &bootloader);
    state.found_in_bootloader = !found && bootloader.has_value();
    // Any successful open, even of another unit, allows a later stranded bootloader its own
    // restart.
    if (found) state.bootloader_restart_sent = false;
    if (!state.found_in_bootloader) return found;
    if (state.bootloader_owned || state.bootloader_restart_sent) return Error(kStrandedText);
    // One restart, as an install that gives up sends: the A/B layout keeps the old image bootable, and
    // a pending image gets its trial. Its reply is not needed.
    state.bootloader_restart_sent = true;
    // The flag is already set, so a failed open or write here also uses up the one restart. The
    // bootloader is addressed with report id 0.
    if (auto handle = HidOpener::open_bootloader_collection(state.backend, *bootloader))
        transaction_once(**handle, 0, kCmdBootloaderRestart, {}, kBootloaderRestartTimeoutMs, state.clock);
    // Looks again after each 200 ms sleep until 4 s have passed. The time is tested only between
    // lookups, so one begun just before the end still runs to its finish.
    const MonoTime until = state.clock.steady_now() + kStrandedRestartWait;
    while (state.clock.steady_now() < until) {
        state.clock.sleep_for(std::chrono::milliseconds(200));
        // Without this, an entry from an earlier pass would still say that the bootloader is
        // listed after it has gone.
        bootloader.reset();
        found = open_unit_listed(state.backend, state.clock, state.uid, &bootloader);
        if (found) {
            state.found_in_bootloader = state.bootloader_restart_sent = false;
            return found;
        }
    }
    // The last pass decides the text: still in the bootloader gives kStrandedText, otherwise that
    // pass's own error is returned.
    state.found_in_bootloader = bootloader.has_value();
    if (state.found_in_bootloader) return Error(kStrandedText);
    return found;
}

// Another unit than the one the cache knew becomes the state's new unit.
Result<OpenedHid> confirm_unit(HidLock& held, UnitFound found) {
    HidState& state = held.state;
    if (found.same) return std::move(found.hid);
    // The handle and its id go in first because the refresh below sends through them. The old
    // identity is cleared before it too: the refresh keeps a cached text when a reply fails, and
    // would otherwise mix two units.
    state.device = std::move(found.hid.device);
    state.report_id = found.hid.report_id;
    state.firmware_version.reset();
    state.serial.reset();
    state.uid.reset();
    state.hardware_revision.reset();
    state.usage.reset();
    state.info_read_at.reset();
    state.unit_changed = true;
    ++state.unit;
    // Once a failed exchange has dropped the handle, the refresh's remaining exchanges return at
    // once from hid_exchange instead of coming back here through open_handbrake_for.
    state.reading_new_unit = true;
    refresh_device_info(held, true);
    state.reading_new_unit = false;
    // An error although the handle is open: it stays in the state for the next command, and only
    // the present one is given up.
    return Error(kOtherUnitText);
}

}  // namespace

Result<OpenedHid> open_unit(HidBackend& backend, const platform::Clock& clock, const std::optional<std::string>& uid) {
    VELKO_TRY(UnitFound found, open_unit_listed(backend, clock, uid, nullptr));
    // No shared state is touched here; the other unit's handle closes as `found` goes out of
    // scope.
    if (!found.same) return Error(kOtherUnitText);
    return std::move(found.hid);
}

Result<OpenedHid> open_handbrake_for(HidLock& held) {
    VELKO_TRY(UnitFound found, look_up_handbrake(held));
    return confirm_unit(held, std::move(found));
}

Result<std::unique_ptr<HidDevice>> open_bootloader_interface(HidBackend& backend) {
    VELKO_TRY(std::vector<HidDeviceInfo> list, list_devices(backend));
    const HidDeviceInfo* listed = find_collection(list, kBootloaderUsagePage, kBootloaderUsage);
    if (listed == nullptr) return Error("Velko bootloader HID arayuzu bulunamadi.");
    auto handle = HidOpener::open_bootloader_collection(backend, *listed);
    if (!handle) return Error::with_cause("Bootloader HID acilamadi", handle.message());
    return handle;
}

Result<void> require_unit(const HidLock& held, std::uint32_t unit) {
    // Both tests are needed. If a reopen raises the count from 0 to 1, a command for 1 is refused
    // until a status read clears `unit_changed`, and one for 0 is refused after that as well.
    if (held.state.unit_changed || unit != held.state.unit) return Error(kOtherUnitText);
    return {};
}

std::string command_error_text(const char* format, std::uint8_t cmd) {
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, format, static_cast<unsigned>(cmd));
    return buffer;
}

Result<std::optional<std::vector<std::uint8_t>>> await_report(HidDevice& device, MonoTime deadline, int wait_ms,
                                                               std::size_t buffer_size, const platform::Clock& clock,
                                                               const ReportFilter& accept) {
    std::vector<std::uint8_t> buffer(buffer_size);
    for (;;) {
        // At the deadline one last read without waiting: a reader that ran late still takes a reply
        // that arrived in time.
        const bool last = clock.steady_now() >= deadline;
        // The wait is not shortened near the deadline: with 50 ms waits, a read begun 10 ms before
        // it may end 40 ms late, and the final read without waiting follows.
        auto n = device.read_timeout(buffer, last ? 0 : wait_ms);
        if (!n) return std::move(n).error();
        // A read that timed out reaches `accept` as an empty span, so the filter must cope with no
        // bytes. A report it refuses is dropped, and reading goes on.
        if (auto reply = accept(std::span(buffer.data(), std::min(*n, buffer.size())))) return reply;
        if (last) return std::optional<std::vector<std::uint8_t>>{};
    }
}

void drain_input_reports(HidDevice& device) {
    std::array<std::uint8_t, kReportSize> buffer{};
    // The limit keeps a device that sends input reports without pause from holding up the command.
    for (int i = 0; i < 8; ++i) {
        auto n = device.read_timeout(buffer, 1);
        if (!n || *n == 0) return;
    }
}

SentOnce transaction_once(HidDevice& device, std::uint8_t report_id, std::uint8_t cmd,
                          std::span<const std::uint8_t> payload, std::uint64_t timeout_ms, const platform::Clock& clock) {
    std::array<std::uint8_t, kReportSize> report{};
    report[0] = report_id;
    report[1] = cmd;
    // A longer payload is cut to 63 bytes, which with the id and command fill the 65-byte report;
    // unused bytes stay zero.
    const std::size_t used = std::min(payload.size(), kMaxPayload);
    std::copy_n(payload.begin(), used, report.begin() + 2);

    // Replies are matched by command byte alone, so a late reply to an earlier send of the same
    // command, still queued, would be taken for this one's.
    drain_input_reports(device);
    if (auto written = device.write(report); !written)
        return {false, Error::with_cause(command_error_text("HID komutu yazilamadi 0x%02x", cmd), written.message())};

    const MonoTime deadline = saturating_deadline(clock.steady_now(), timeout_ms);
    auto reply = await_report(device, deadline, 50, kReportSize, clock,
                              [&](std::span<const std::uint8_t> b) { return accept_report(b, report_id, cmd); });
    // From here on `written` is true even for a failed read or a timeout, since the device may
    // have acted on the command.
    if (!reply) return {true, Error::with_cause(command_error_text("HID cevabi okunamadi 0x%02x", cmd), reply.message())};
    if (!*reply) return {true, Error(command_error_text("HID komutu zaman asimina ugradi 0x%02x", cmd))};
    return {true, std::move(**reply)};
}

Result<std::vector<std::uint8_t>> hid_transaction(HidDevice& device, std::uint8_t report_id, std::uint8_t cmd,
                                                  std::span<const std::uint8_t> payload, std::uint64_t timeout_ms,
                                                  const platform::Clock& clock) {
    return transaction_once(device, report_id, cmd, payload, timeout_ms, clock).reply;
}

SentOnce hid_exchange_once(HidLock& held, std::uint8_t cmd, std::span<const std::uint8_t> payload,
                           std::uint64_t timeout_ms) {
    HidState& state = held.state;
    if (state.device) {
        // No second try with another report id: that would be a second send.
        const std::uint8_t report_id = state.report_id != 0 ? state.report_id : kReportId;
        SentOnce sent = transaction_once(*state.device, report_id, cmd, payload, timeout_ms, state.clock);
        // A command that went out returns here even if its reply was lost, and the handle is kept.
        // Only a failed write goes on to the reopen.
        if (sent.written) return sent;
        state.device.reset();
    }
    auto opened = open_handbrake_for(held);
    if (!opened) return {false, std::move(opened).error()};
    SentOnce sent = transaction_once(*opened->device, opened->report_id, cmd, payload, timeout_ms, state.clock);
    // Without a reply the new handle is not kept; it closes with `opened`, and the next exchange
    // looks the device up again.
    if (sent.reply) {
        state.device = std::move(opened->device);
        state.report_id = opened->report_id;
    }
    return sent;
}

namespace {

// On the handle in hand; a handle kept with report id 0 gets one more try with id 2.
Result<std::vector<std::uint8_t>> transaction_on(HidDevice& device, std::uint8_t& report_id, std::uint8_t cmd,
                                                 std::span<const std::uint8_t> payload, std::uint64_t timeout_ms,
                                                 const platform::Clock& clock) {
    auto reply = hid_transaction(device, report_id, cmd, payload, timeout_ms, clock);
    // Only a handle kept with id 0 is tried again. When id 2 is answered it is stored through the
    // reference, so later commands start with it.
    if (reply || report_id != 0) return reply;
    auto again = hid_transaction(device, kReportId, cmd, payload, timeout_ms, clock);
    if (again) report_id = kReportId;
    return again;
}

}  // namespace

Result<std::vector<std::uint8_t>> hid_exchange(HidLock& held, std::uint8_t cmd, std::span<const std::uint8_t> payload,
                                               std::uint64_t timeout_ms) {
    // A failure on the kept handle leads to one reopen and one more try there, even when the first
    // send went out and only its reply was lost. A command that must not run twice therefore
    // belongs in hid_exchange_once.
    HidState& state = held.state;
    if (state.device) {
        auto reply = transaction_on(*state.device, state.report_id, cmd, payload, timeout_ms, state.clock);
        if (reply) return reply;
        state.device.reset();
        if (state.reading_new_unit) return reply;
    }
    // Reached when an earlier exchange of the same refresh has already dropped the new unit's
    // handle.
    if (state.reading_new_unit) return Error(kOtherUnitText);
    auto opened = open_handbrake_for(held);
    if (!opened) return std::move(opened).error();
    std::uint8_t report_id = opened->report_id;
    auto reply = transaction_on(*opened->device, report_id, cmd, payload, timeout_ms, state.clock);
    if (!reply) return reply;  // the new handle closes here
    state.device = std::move(opened->device);
    state.report_id = report_id;
    return reply;
}

Result<std::vector<std::uint8_t>> run_device_command(HidState& state, std::uint8_t cmd,
                                                     std::span<const std::uint8_t> payload,
                                                     std::optional<std::uint64_t> timeout_ms, std::uint32_t unit) {
    if (payload.size() > kMaxPayload) return Error("HID komut paketi cok uzun.");
    auto lock = state.lock();
    // Tested under the lock that is held through the send. If the handle fails after this and the
    // reopen meets another unit, open_handbrake_for stops the command.
    VELKO_TRY_VOID(require_unit(lock, unit));
    auto reply = hid_exchange(lock, cmd, payload, timeout_ms.value_or(kDefaultCommandTimeoutMs));
    if (!reply) return reply;
    // A raw identity command may follow a change of identity; renew the cache before answering.
    if (cmd == 0x10 || cmd == 0x11) {
        // The forced refresh sends its own 0x10, 0x11 and 0x12; whatever comes of them, the caller
        // gets the reply already in hand.
        state.info_read_at.reset();
        refresh_device_info(lock, true);
    }
    return reply;
}

}  // namespace velko::device
