/*
 * Takes a release envelope file and its artifact file through a fixed chain of checks, stops at
 * the first failure and returns the parsed envelope when the chain completes. The context supplies
 * the host, keys and clock, so a caller can use the build's own values or others. Order matters:
 * the artifact is opened only after the envelope's rules and signature have passed, because the
 * envelope says what the artifact must be.
 */
#include "update_verification.h"

#include "core/fs.h"
#include "core/json.h"
#include "maintenance/release_rules.h"
#include "maintenance/release_signature.h"
#include "maintenance/staged_files.h"
#include "maintenance/updater_key.h"
#include "velko/build_settings.h"

namespace velko::agent {

UpdateVerificationContext UpdateVerificationContext::for_this_build() {
    // The clock is not set here and keeps its default, the system clock.
    UpdateVerificationContext context;
    context.maker_host = std::string(build::kMakerHost);
    context.updater_public_key = std::string(maintenance::updater_public_key_base64());
    context.release_keys = releases::app_release_key_settings();
    return context;
}

Result<maintenance::AppReleaseEnvelope> verify_update_files(const std::filesystem::path& envelope_path,
                                                            const std::filesystem::path& artifact_path,
                                                            const SemVer& installed,
                                                            const UpdateVerificationContext& context) {
    auto file = fs::read_bounded(envelope_path, kEnvelopeFileMaxBytes);
    if (!file.ok()) return Error::with_cause("app release zarfı okunamadı", file.message());
    // An oversized file is reported through a flag on a successful read, so it needs its own test
    // before the bytes are parsed. The limit of 262144 bytes is 256 KiB.
    if (file->too_large) return Error("app release zarfı boyut sınırını aşıyor");

    auto envelope = maintenance::parse_app_release_envelope(file->bytes);
    if (!envelope.ok()) return Error::with_cause("app release zarfı geçersiz", envelope.message());

    VELKO_TRY_VOID(maintenance::validate_app_release(*envelope, installed,
                                                     maintenance::datetime_now(context.clock->wall_now()),
                                                     context.maker_host));
    VELKO_TRY_VOID(maintenance::verify_app_release_signature(*envelope, context.release_keys));
    // The artifact is opened once, and the check works on that descriptor rather than on the path
    // again.
    VELKO_TRY(fs::Descriptor artifact, maintenance::open_staged_file(artifact_path, "artifact okunamadı"));
    VELKO_TRY_VOID(maintenance::verify_app_artifact(artifact, envelope->payload.artifact, context.updater_public_key));
    return envelope;
}

// Checks nothing itself: "verified" is a fixed word, so pass only an envelope that
// verify_update_files returned.
std::string verified_update_json(const maintenance::AppReleaseEnvelope& envelope) {
    return json::to_compact(json::Value::object()
                                .add("authenticodeRequired", envelope.payload.artifact.authenticodeRequired)
                                .add("releaseId", envelope.payload.releaseId)
                                .add("status", "verified")
                                .add("version", envelope.payload.version));
}

}  // namespace velko::agent
