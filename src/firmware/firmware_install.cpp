/*
 * Carries one firmware installation from the page's order to a confirmed new slot or a rollback
 * verdict. The order is checked against a freshly fetched release, and the package is downloaded
 * and verified before the device is asked to leave its application. The image is then written
 * through the bootloader to the passive slot and started on trial, and the bootloader is consulted
 * again about its health. The device lock is held for the initial read and for the hand-over, not
 * across the network. A process-wide flag admits one run at a time, and the outer function
 * releases the device handle after every admitted run. One response object collects the facts
 * along the way, so failures report what was known by then.
 */
#include "firmware/firmware_install.h"

#include "firmware/firmware_check_command.h"
#include "firmware/health_check.h"
#include "firmware/release_checks.h"

#include <atomic>
#include <cstdio>
#include <limits>

namespace velko::firmware {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kBlocked = "Firmware güncellemesi engellendi.";
constexpr std::string_view kBlockedPlain = "Firmware guncellemesi engellendi.";
constexpr std::string_view kDownloadFailed = "Firmware paketi indirilemedi.";
constexpr std::string_view kHandOverFailed = "Bootloader baslatilamadi.";

// Returns the same object it was given, so fields filled earlier survive the failure. Callers use
// it directly in a return statement.
FirmwareInstallResponse& fail(FirmwareInstallResponse& r, std::string error, std::string_view status) {
    r.error = std::move(error);
    r.status = std::string(status);
    return r;
}

std::string hex8(std::uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(v));
    return text;
}

// Collects the body in one buffer sized by the signed release; refuses a byte more.
class PackageSink final : public BodySink {
public:
    // The reservation is capped at kPackageLimit, so a huge declared size does not cause a huge
    // allocation up front.
    explicit PackageSink(std::uint64_t expected) : expected_(expected) {
        buffer_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(expected, kPackageLimit)));
    }
    Result<void> on_head(const HttpResponseHead& head) override {
        if (!head.success()) return Error("Firmware paket indirme HTTP " + std::to_string(head.status));
        // A response without Content-Length is let through; the running total in on_chunk and the
        // final size comparison then decide.
        if (head.content_length && *head.content_length != expected_)
            return Error("Firmware paket Content-Length release zarfıyla eşleşmiyor.");
        return {};
    }
    Result<void> on_chunk(std::string_view bytes) override {
        // The sum saturates instead of wrapping, so an overflow still exceeds the limits. With
        // 1000 bytes expected and 990 buffered, a chunk of 20 makes 1010 and is refused before
        // anything is appended.
        const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - buffer_.size();
        const std::uint64_t total = bytes.size() > room ? std::numeric_limits<std::uint64_t>::max()
                                                        : buffer_.size() + bytes.size();
        if (total > kPackageLimit || total > expected_) return Error("Firmware paketi release boyut sınırını aştı.");
        buffer_.append(bytes);
        return {};
    }
    std::string take() { return std::move(buffer_); }

private:
    std::uint64_t expected_;
    std::string buffer_;
};

// One installation at a time: two runs would write the same slot through one bootloader.
std::atomic<bool> g_installing{false};

// The exchange sets the flag and returns its old value in one step, so of two simultaneous calls
// just one becomes owner. Only the owner clears it; otherwise a refused call would open the door
// while the first run is still working.
struct RunGuard {
    bool owner = !g_installing.exchange(true);
    ~RunGuard() {
        if (owner) g_installing = false;
    }
};

}  // namespace

// Both sides are compared as labels, so "1.2.0" equals "v1.2.0", while "V1.2.0" becomes "vV1.2.0"
// and differs. The install accepts only `equal`, which means an order without a version is refused
// as well.
VersionMatch latest_version_differs(const std::optional<std::string>& requested, std::string_view release_version) {
    if (!requested) return VersionMatch::none;
    return firmware_version_label(*requested) == firmware_version_label(release_version) ? VersionMatch::equal
                                                                                          : VersionMatch::differs;
}

Result<BootloaderInfo> check_bootloader_info_reply(const Result<std::vector<std::uint8_t>>& reply) {
    if (!reply) return reply.error();
    return check_bootloader_metadata_clean(*reply);
}

// An error already in `info` passes through unchanged, which lets the caller nest the reply check
// inside this call. The slot comparison comes first because the choice of target rests on the slot
// the application reported. A minimum version that does not parse is refused, not ignored.
Result<BootloaderInfo> check_bootloader_against_release(Result<BootloaderInfo> info, std::uint8_t application_slot,
                                                        const FirmwareReleasePayload& payload,
                                                        const VerifiedFirmwarePackage& package) {
    if (!info) return info;
    if (info->activeSlot != application_slot) return Error("Uygulama ve bootloader aktif slot bilgileri uyuşmuyor.");
    if (payload.minBootloaderVersion) {
        auto minimum = parse_semver(*payload.minBootloaderVersion);
        if (!minimum) return Error("Release minBootloaderVersion geçersiz.");
        if (info->bootloaderVersion < *minimum) return Error("Bootloader bu firmware release için çok eski.");
    }
    VELKO_TRY_VOID(admit_package_for_slot(package, *info));
    return info;
}

// The write counts as complete only if the bootloader names the slot just written. A reply without
// a slot arrives as 0 and fails here too, since the target is a real slot.
Result<void> check_pending_slot(const Result<std::uint8_t>& pending, std::uint8_t target_slot) {
    if (!pending) return pending.error();
    if (*pending != target_slot) return Error("Bootloader beklenmeyen pending slot bildirdi.");
    return {};
}

Result<std::string> download_firmware_package(const FirmwareReleaseArtifact& artifact,
                                              const FirmwareServiceSettings& settings) {
    // The URL is checked against the configured host before a client is built, so a refused
    // address causes no request.
    VELKO_TRY(Url url, check_firmware_package_url(artifact.packageUrl, settings.maker_host));
    VELKO_TRY(HttpClient client, build_firmware_http_client(kFirmwarePackageTimeoutSeconds, settings));
    HttpRequest request;
    request.url = std::move(url);
    PackageSink sink(artifact.packageSize);
    auto head = client.send(request, sink);
    // A refusal by the sink is reported by its own cause, such as a wrong length. Other errors get
    // a prefix that tells a failure before the response head from one while reading the body.
    if (!head) {
        const HttpError& e = head.error();
        if (e.kind == HttpErrorKind::sink) return Error(e.cause);
        return e.with_context(e.after_head() ? "Firmware paketi okunamadı" : "Firmware paketi indirilemedi");
    }
    std::string package = sink.take();
    // The sink already refuses anything beyond the expected size, so a mismatch at this point can
    // only mean too few bytes.
    if (package.size() != artifact.packageSize) return Error("Firmware paketi beklenenden kısa.");
    return package;
}

namespace {

// The sequence from the device read to its answer; the caller runs the final step.
FirmwareInstallResponse run_install(const FirmwareInstallOrder& order, device::HidState& hid,
                                    const FirmwareInstallSettings& settings) {
    FirmwareInstallResponse r;
    r.version = order.latestVersion;
    DeviceLink link{hid.backend, hid.clock};
    // Nothing goes to a unit the page did not choose; the page learns of the change at its next status read.
    const auto another_unit = [&](const device::HidLock& lock) { return !device::require_unit(lock, order.unit); };
    // Shares `r` by reference with the rest of the run, so it must be used while this function is
    // still active.
    const auto unit_gone = [&]() -> FirmwareInstallResponse& { return fail(r, device::kOtherUnitText, kBlocked); };

    // Device read under the lock.
    SemVer old_version;
    std::string rollout_id;
    std::uint8_t old_slot = 0;
    {
        // The unit is tested again after each device read, because a read may reopen the device
        // and meet another one. All values taken in this block therefore belong to the unit in the
        // order.
        auto lock = hid.lock();
        if (another_unit(lock)) return unit_gone();
        device::refresh_device_info(lock, true);
        if (another_unit(lock)) return unit_gone();
        link.uid = hid.uid;
        // A handbrake that stays in its bootloader has no firmware version to give; the cached one
        // would be of the application that last ran.
        if (hid.found_in_bootloader)
            return fail(r, "Cihaz bootloader modunda; uygulama firmware'i başlatılamadı.", kBlocked);
        // A missing version is passed on as empty text here, without the v0.0.0 that the check
        // command substitutes. The parsed version also serves later to recognise a rollback.
        auto parsed = parse_device_version(hid.firmware_version.value_or(""));
        if (!parsed) return fail(r, "Cihaz firmware sürümü semver değil.", kBlocked);
        old_version = *parsed;
        rollout_id = rollout_identifier(hid);
        // The unit test comes before the look at `slots`, so a read that failed because the unit
        // changed is reported as a unit change.
        const auto slots = device::read_update_slot_info(lock);
        if (another_unit(lock)) return unit_gone();
        if (!slots) return fail(r, "Cihaz guncelleme bilgisi okunamadi.", kBlockedPlain);
        // All three conditions must hold before anything is downloaded: the A/B scheme is
        // reported, the active slot is 1 or 2, and the device's limit takes a full 56-byte chunk.
        const bool ab_capable = slots->status == 1 && slots->ab_supported && slots->scheme == 2;
        const bool known_slot = slots->active_slot == 1 || slots->active_slot == 2;
        const bool chunk_fits = slots->limit >= kChunkSize;
        if (!ab_capable || !known_slot || !chunk_fits)
            return fail(r, "Cihaz guvenli A/B guncelleme yeteneklerini bildirmedi.", kBlockedPlain);
        old_slot = slots->active_slot;
    }
    // Both start as the running slot. On success activeSlot moves to the target while previousSlot
    // keeps this value.
    r.previousSlot = r.activeSlot = old_slot;

    // The release, believed again, and the page's choice held against it.
    auto release = check_firmware_release(old_version, settings.service);
    if (!release) return fail(r, release.message(), "Firmware release doğrulanamadı.");
    if (!release->has_value()) return fail(r, "Kurulabilir yeni imzalı firmware release bulunamadı.", kBlocked);
    const FirmwareReleasePayload& payload = (*release)->payload;
    if (!in_firmware_rollout(rollout_id, payload.releaseId, payload.rolloutPercent.value_or(100)))
        return fail(r, "Cihaz bu kademeli firmware dağıtım grubunda değil.", kBlocked);
    auto chosen = select_passive_artifact(payload.artifacts, old_slot);
    if (!chosen) return fail(r, chosen.message(), "Pasif slot artifact seçilemedi.");
    const FirmwareReleaseArtifact& artifact = **chosen;
    // The page's order is not used as a source for the download; it only has to agree with the
    // release fetched just now. If the release changed since the page's check, one of these
    // comparisons fails and nothing is installed.
    const bool same_package = order.packageUrl == artifact.packageUrl;
    const bool same_digest = order.sha256 == artifact.packageSha256;
    const bool same_version = latest_version_differs(order.latestVersion, payload.version) == VersionMatch::equal;
    if (!same_package || !same_digest || !same_version)
        return fail(r, "GUI isteği yeniden doğrulanan release ile eşleşmiyor.", kBlocked);

    auto package_bytes = download_firmware_package(artifact, settings.service);
    if (!package_bytes) return fail(r, package_bytes.message(), kDownloadFailed);
    auto verified = settings.image_keys
                        ? verify_firmware_package(*package_bytes, payload, artifact, *settings.image_keys)
                        : verify_firmware_package(*package_bytes, payload, artifact);
    // The raw download is dropped before the verdict is examined; only the verified result is used
    // from here on.
    package_bytes = std::string();
    if (!verified) return fail(r, verified.message(), "İmzalı firmware paketi doğrulanamadı.");
    const VerifiedFirmwarePackage& package = *verified;
    auto new_version = parse_semver(package.version);
    if (!new_version) return fail(r, "Doğrulanan firmware sürümü semver değil.", kBlocked);
    // Writing the active slot would overwrite the firmware the device is running and leave nothing
    // to fall back to.
    if (package.targetSlot == old_slot) return fail(r, "İmzalı paket aktif slotu hedefliyor.", kBlocked);
    const std::uint8_t target = package.targetSlot;
    r.targetSlot = target;
    r.version = firmware_version_label(package.version);
    // Filled before the hand-over, so a later failure still reports the size and CRC of the
    // intended image.
    r.bytesWritten = package.transport.size();
    r.crc32 = hex8(package.transportCrc32);

    // Hand-over to the bootloader. 0x51 goes out once: the device acts on it even when its reply is
    // lost, and then the bootloader is looked for all the same.
    std::optional<Error> reply_lost;
    {
        auto lock = hid.lock();
        if (another_unit(lock)) return unit_gone();
        // Set before the command goes out and under the same lock, so no other lock holder can
        // find the device switching with the flag still unset.
        hid.bootloader_owned = true;
        auto sent = device::hid_exchange_once(lock, kCmdEnterBootloader, {}, 900);
        // There are three cases. An unsent command ends the run; a sent one without a reply is
        // remembered and the search goes on; a reply that declines the switch ends the run.
        if (!sent.written) return another_unit(lock) ? unit_gone() : fail(r, sent.reply.message(), kHandOverFailed);
        if (!sent.reply) reply_lost = std::move(sent.reply).error();
        else if (!hand_over_accepted(*sent.reply))
            return fail(r, "Cihaz bootloader moduna gecmeyi reddetti.", kHandOverFailed);
        // The application interface disappears when the device switches, so its handle is closed
        // before the bootloader is searched for.
        hid.device.reset();
    }
    auto opened = open_bootloader_after_hand_over(link, reply_lost);
    if (!opened)
        return fail(r, unit_change_or(link, opened.message()), reply_lost ? kHandOverFailed : "Bootloader bulunamadi.");
    BootloaderHandle bootloader = std::move(opened).value();
    // The way out for failures while the bootloader is open: restart the device, then close the
    // handle. `bootloader` is empty afterwards, so the caller must return at once.
    const auto abandon = [&](std::string error, std::string_view status) -> FirmwareInstallResponse& {
        restart_into_application(*bootloader, link.clock);
        bootloader.reset();
        return fail(r, unit_change_or(link, std::move(error)), status);
    };

    // Nothing has been written yet. The bootloader's own report must agree with the slot the
    // application gave, and with the release and the package, before the first write command.
    auto admitted = check_bootloader_against_release(
        check_bootloader_info_reply(
            send_bootloader_command(*bootloader, kCmdBootloaderInfo, {}, kBootloaderInfoTimeoutMs, link.clock)),
        old_slot, payload, package);
    if (!admitted) return abandon(admitted.message(), "Bootloader guvenlik dogrulamasi basarisiz.");

    const auto length = static_cast<std::uint32_t>(package.transport.size());
    // Each step runs only if the one before succeeded, and the first error is kept. Setting the
    // slot pending comes last, so an image that failed to write or verify is not selected for the
    // next start.
    Result<void> written = bootloader_prepare_slot(*bootloader, target, length, package.transportCrc32, link.clock);
    if (written) written = bootloader_write_transport(*bootloader, target, package.transport, link.clock);
    if (written) written = bootloader_verify_slot(*bootloader, target, length, package.transportCrc32, link.clock);
    if (written) written = check_pending_slot(bootloader_set_pending(*bootloader, link.clock), target);
    if (!written) return abandon(written.message(), "Firmware yazilamadi.");
    // The handle is needed to send the restart and is useless after it, so this order of restart
    // and reset recurs wherever the bootloader is left.
    restart_into_application(*bootloader, link.clock);
    bootloader.reset();

    // The new image on trial, then its confirmation through the bootloader.
    const auto confirmed = [&]() -> FirmwareInstallResponse& {
        r.ok = true;
        r.confirmed = true;
        r.activeSlot = target;
        r.status = "Firmware güncellemesi Slot " + slot_label(target) + " üzerinde sağlık kontrolüyle doğrulandı.";
        return r;
    };
    // Stays empty as long as the trial goes well; text in it sends the run to the rollback check
    // further down.
    std::string failure;
    // The new version must first appear from the target slot within 12 seconds. Only then does it
    // get 8 more seconds of running time before the bootloader is asked about its health.
    if (auto first = wait_for_application(link, *new_version, target, 12s); !first) {
        failure = Error::with_cause("Yeni firmware ilk açılışı doğrulanamadı", first.message()).message;
    } else {
        link.pause(8s);
        auto health = verify_health_via_bootloader(link, target);
        if (!health) {
            failure = Error::with_cause("Yeni slot sağlık bilgisi doğrulanamadı", health.message()).message;
        } else {
            // The health check leaves an open bootloader handle, so the device is restarted before
            // the answer is judged. Otherwise a bad answer would leave it sitting in the
            // bootloader.
            restart_into_application(*health->handle, link.clock);
            health->handle.reset();
            if (!health->info) {
                // The bootloader's state is unknown, but the restart settles it: an unconfirmed trial
                // does not survive it. What the device then runs is the answer.
                failure = Error::with_cause("Yeni slot sağlık bilgisi doğrulanamadı", health->info.message()).message;
                // If the new version is found running from the target slot, the update counts as
                // confirmed despite the unreadable report. Otherwise the same observation is
                // compared with the old version and slot, and a failed read is passed on as its
                // own error.
                auto seen = read_running_application(link, kRollbackWait);
                if (seen && report_matches(*seen, *new_version, target)) return confirmed();
                const Result<void> back = seen ? report_matches(*seen, old_version, old_slot) : Result<void>(seen.error());
                return record_rollback(std::move(r), back, old_slot, std::move(failure));
            }
            const BootloaderInfo& info = *health->info;
            // Confirmation needs all three: the target is active, no slot is pending and the trial
            // state is 0. With target 2, a report of active 2 and pending 2 is still a failure.
            const bool new_slot_active = info.activeSlot == target;
            const bool nothing_pending = info.pendingSlot == 0;
            const bool trial_over = info.trialState == 0;
            if (!new_slot_active || !nothing_pending || !trial_over)
                failure = "Yeni firmware bootloader sağlık onayı alamadı.";
        }
    }
    if (!failure.empty()) return check_rollback(link, std::move(r), old_version, old_slot, std::move(failure));

    // The bootloader has confirmed the slot by now, so a device that does not return within 10
    // seconds is reported as a lost connection, without a rollback check.
    if (auto back = wait_for_application(link, *new_version, target, 10s); !back)
        return fail(r, Error::with_cause("Yeni slot doğrulandı ancak uygulama yeniden açılamadı", back.message()).message,
                    "Firmware sağlık onayı sonrası bağlantı doğrulanamadı.");
    return confirmed();
}

}  // namespace

FirmwareInstallResponse install_firmware_update(const FirmwareInstallOrder& order, device::HidState& hid,
                                                const FirmwareInstallSettings& settings) {
    // Must live until the function returns, so that the flag also covers the release of the device
    // handle below.
    const RunGuard guard;
    if (!guard.owner) {
        // The running install owns the device; this call leaves it alone.
        FirmwareInstallResponse r;
        r.version = order.latestVersion;
        return fail(r, "Başka bir firmware kurulumu sürüyor.", kBlocked);
    }
    FirmwareInstallResponse r = run_install(order, hid, settings);
    // Whatever the ending, the next device command reopens the device and renews the identity.
    release_device_handle(hid);
    return r;
}

}  // namespace velko::firmware
