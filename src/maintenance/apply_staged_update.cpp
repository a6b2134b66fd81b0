/*
 * Decides at program start whether a recorded update is launched, dropped or left for later. The
 * state file supplies the record, the signed envelope inside it is validated again, and the record
 * must agree with that envelope. The installer is then unpacked afresh and handed on as an open
 * descriptor, which the launch uses in place of a path. Each outcome after the version is parsed
 * is saved as the last result, and the attempt is counted on disk before the process starts.
 */
#include "maintenance/apply_staged_update.h"

#include <cerrno>
#include <system_error>

#include "core/hex.h"
#include "core/os_error.h"
#include "maintenance/release_rules.h"
#include "maintenance/release_signature.h"
#include "maintenance/staged_files.h"

namespace velko::maintenance {
namespace fs = std::filesystem;
namespace {

const std::vector<std::string> kInstallerArguments = {"/P", "/R", "/UPDATE", "/ARGS"};

// An installer checked and ready to start: its descriptor stays open so the
// file started is the file that was hashed, whatever happens to the name.
struct CheckedInstaller {
    velko::fs::Descriptor file;
    // Only a starting value; check_staged_update sets the real kind together with the file.
    InstallerKind kind = InstallerKind::nsis;
};

// Ties the unsigned state record to the signed payload, so call it only after the signature has
// passed. A release that requires Authenticode is refused even when both sides agree, and the
// installer hash must be 64 lowercase hex digits.
bool staged_record_matches(const ReadyAppUpdate& staged, const AppReleasePayload& payload) {
    const AppReleaseArtifact& artifact = payload.artifact;
    return staged.releaseId == payload.releaseId && staged.version == payload.version &&
           staged.artifactSize == artifact.size && staged.artifactSha256 == artifact.sha256 &&
           staged.sarvoSignature == artifact.sarvoSignature && staged.installerSize != 0 &&
           staged.authenticodeRequired == artifact.authenticodeRequired && !staged.authenticodeRequired &&
           staged.artifactSignatureVerified && is_hex_lower(staged.installerSha256, 64);
}

// Fills the output only at the end, so after an error the caller's installer still has no file.
Result<void> check_staged_update(const ReadyAppUpdate& staged, const fs::path& folder, const SemVer& running,
                                 const AppUpdateContext& context, CheckedInstaller& checked) {
    if (!staged.releaseEnvelope) return Error("hazır güncellemede imzalı release zarfı yok");
    const AppReleaseEnvelope& envelope = *staged.releaseEnvelope;
    // Judged by the version and clock of this start, which may differ from those at staging time.
    VELKO_TRY_VOID(validate_app_release(envelope, running, datetime_now(context.platform.clock->wall_now()),
                                        context.maker_host));
    VELKO_TRY_VOID(verify_app_release_signature(envelope, context.release_keys));
    if (!staged_record_matches(staged, envelope.payload))
        return Error("hazır güncelleme state'i imzalı release zarfıyla eşleşmiyor");

    // The expected path is built from the folder and release id, so a state file cannot point the
    // check at an artifact elsewhere.
    const fs::path expected_artifact = staging_artifact_paths(folder, staged.releaseId).second;
    VELKO_TRY(bool inside, same_canonical_path(staged.artifactPath, expected_artifact));
    if (!inside) return Error("hazır artifact izinli staging yolunun dışında");

    // One descriptor for the check and the extraction, so the artifact cannot change in between.
    VELKO_TRY(velko::fs::Descriptor artifact, open_staged_file(staged.artifactPath, "artifact okunamadı"));
    VELKO_TRY_VOID(verify_app_artifact(artifact, envelope.payload.artifact, context.updater_public_key));
    // Unpacked again from the verified artifact, so an installer left on disk since staging is not
    // relied on.
    VELKO_TRY(StagedInstaller installer, stage_installer_from_artifact(artifact, folder, staged.releaseId));

    if (installer_kind_text(installer.kind) != staged.installerType)
        return Error("hazır installer yolu veya türü state ile eşleşmiyor");
    VELKO_TRY(bool same_installer, same_canonical_path(installer.path, staged.installerPath));
    if (!same_installer) return Error("hazır installer yolu veya türü state ile eşleşmiyor");

    // Compares the fresh installer with the size and hash noted at staging; a difference means the
    // two extractions did not give the same bytes.
    VELKO_TRY(FileHash hash, hash_file_bounded(installer.file));
    if (hash.size != staged.installerSize || hash.sha256 != staged.installerSha256)
        return Error("hazır installer boyut/hash doğrulamasını geçemedi");
    checked.kind = installer.kind;
    checked.file = std::move(installer.file);
    return {};
}

Result<void> launch_staged_installer(const CheckedInstaller& installer, platform::ProcessRunner& processes) {
    // An MSI can be staged but is refused here, after the attempt has been counted and saved.
    if (installer.kind == InstallerKind::msi)
        return Error("otomatik uygulama yalnız doğrulanmış NSIS installer için açık");
    // Started through its open descriptor: the file hashed is the file started.
    platform::ProcessRequest request;
    // Descriptor 7 becomes /proc/self/fd/7, so the installer's file must stay open until the start
    // has been made.
    request.program = "/proc/self/fd/" + std::to_string(installer.file.get());
    request.arguments = kInstallerArguments;
    auto started = processes.start_detached(request);
    if (!started.ok()) return Error::with_cause("hazır NSIS installer başlatılamadı", started.message());
    return {};
}

void drop_staged_update(MaintenanceState& state) {
    state.readyUpdate.reset();
    state.applyAttempts = 0;
    state.lastApplyAttemptUnix.reset();
}

}  // namespace

// Both paths must exist, since canonical fails on a missing one; that is returned as an error and
// not as false.
Result<bool> same_canonical_path(const fs::path& first, const fs::path& second) {
    std::error_code ec;
    fs::path a = fs::canonical(first, ec);
    if (ec) return Error::with_cause("hazır güncelleme yolu doğrulanamadı", os_error_text(ec.value()));
    fs::path b = fs::canonical(second, ec);
    if (ec) return Error::with_cause("beklenen güncelleme yolu doğrulanamadı", os_error_text(ec.value()));
    return a == b;
}

Result<bool> apply_staged_update_before_gui(const fs::path& folder, const SemVer& running) {
    return apply_staged_update_before_gui(folder, running, AppUpdateContext::for_this_build(),
                                          platform::system_process_runner());
}

Result<bool> apply_staged_update_before_gui(const fs::path& folder, const SemVer& running,
                                            const AppUpdateContext& context, platform::ProcessRunner& processes) {
    VELKO_TRY(MaintenanceState loaded, load_maintenance_state(folder, context.platform));
    StateEdit edit(std::move(loaded));
    MaintenanceState& state = edit.state;
    if (!state.readyUpdate) return false;
    auto staged_version = parse_semver(state.readyUpdate->version);
    if (!staged_version.ok()) return Error("hazır güncelleme sürümü semver değil");

    auto save_then = [&](std::string result) -> Result<void> {
        state.lastResult = std::move(result);
        return save_maintenance_state(folder, edit);
    };
    // Comes before the attempt limit: an update whose third launch succeeded is cleared here on
    // the next start, not reported as deferred. Staged 1.4.0 with 1.4.0 running is dropped.
    if (compare_semver(*staged_version, running) != std::strong_ordering::greater) {
        drop_staged_update(state);
        VELKO_TRY_VOID(save_then("ready-update-already-current"));
        return false;
    }
    // The staged record is kept, so later starts end here too until another release is staged and
    // resets the count.
    if (state.applyAttempts > kMaxApplyAttempts) {
        VELKO_TRY_VOID(save_then("apply-deferred-retry-limit"));
        return false;
    }

    CheckedInstaller installer;
    auto checked = check_staged_update(*state.readyUpdate, folder, running, context, installer);
    if (!checked.ok()) {
        // Dropping the record stops every later start from repeating the same failure; a later
        // check can stage the release again.
        drop_staged_update(state);
        VELKO_TRY_VOID(save_then("apply-validation-failed"));
        return std::move(checked).error();
    }

    // Past the limit test the count is 0, 1 or 2, so it becomes at most 3.
    if (state.applyAttempts < 255) ++state.applyAttempts;
    state.lastApplyAttemptUnix = unix_now(*context.platform.clock);
    // Saved before the launch, so an attempt counts even if this process ends during it. If the
    // save fails, nothing is started.
    VELKO_TRY_VOID(save_then("apply-installer-launching"));
    auto launched = launch_staged_installer(installer, processes);
    if (!launched.ok()) {
        // The record and the raised count both stay, so the next start tries again while the limit
        // allows.
        VELKO_TRY_VOID(save_then("apply-installer-launch-failed"));
        return std::move(launched).error();
    }
    return true;
}

}  // namespace velko::maintenance
