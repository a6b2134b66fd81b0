/*
 * Asks the maker's service for a firmware release newer than the device's and returns its envelope
 * only after validation and signature check. An empty result means there is nothing to offer,
 * which is kept apart from an error. The HTTP client is built with a redirect rule that tests each
 * new target against the maker host. Two helpers without I/O decide whether an identifier takes
 * part in a gradual rollout and which artifact belongs to the slot that is not active.
 */
#include "firmware/release_check.h"

#include "core/form.h"
#include "core/sha256.h"
#include "core/url.h"
#include "firmware/release_checks.h"
#include "velko/build_settings.h"

#include <limits>

namespace velko::firmware {
namespace {

// Part of the hashed input, so changing it would reassign identifiers to new buckets.
constexpr std::string_view kRolloutLabel = "velko-firmware-rollout/v1";

Error fail(std::string_view text) { return Error(std::string(text)); }

}  // namespace

FirmwareServiceSettings FirmwareServiceSettings::from_build_settings() {
    FirmwareServiceSettings settings;
    settings.maker_host = std::string(build::kMakerHost);
    settings.release_keys = releases::firmware_release_key_settings();
    settings.now = utc_now;
    return settings;
}

std::string firmware_user_agent() {
    return "Velko Helmdeck/" + std::string(build::kAppVersion) + " signed-firmware-updater";
}

RedirectDecision follow_firmware_redirect(const Url& target, const std::vector<std::string>& requested,
                                          std::string_view maker_host) {
    // Three or more requested URLs end the chain; below that, the target must itself pass as a
    // package URL.
    if (requested.size() > 2) return RedirectDecision::stop;
    if (!check_firmware_package_url(target.serialize(), maker_host).ok()) return RedirectDecision::stop;
    return RedirectDecision::follow;
}

Result<HttpClient> build_firmware_http_client(unsigned timeout_seconds, const FirmwareServiceSettings& settings) {
    HttpClientOptions options;
    options.user_agent = firmware_user_agent();
    options.timeout = std::chrono::seconds(timeout_seconds);
    // The host is captured by value, since the policy is stored in the client's options and may
    // run after settings is gone.
    options.redirect_policy = [host = settings.maker_host](const Url& target, const std::vector<std::string>& requested) {
        return follow_firmware_redirect(target, requested, host);
    };
    // The policy above is the only limit on redirects.
    options.max_redirects = std::numeric_limits<std::size_t>::max();
    options.network = settings.network;
    auto client = HttpClient::create(std::move(options));
    if (!client.ok()) return Error::with_cause("Firmware HTTP istemcisi başlatılamadı", client.message());
    return client;
}

Result<std::optional<FirmwareReleaseEnvelope>> check_firmware_release(const SemVer& device_version) {
    return check_firmware_release(device_version, FirmwareServiceSettings::from_build_settings());
}

Result<std::optional<FirmwareReleaseEnvelope>> check_firmware_release(const SemVer& device_version,
                                                                      const FirmwareServiceSettings& settings) {
    using Outcome = std::optional<FirmwareReleaseEnvelope>;
    auto url = parse_url("https://" + settings.maker_host + std::string(kFirmwareReleasePath));
    // An IP address as host is refused along with text that does not parse.
    if (!url.ok() || url->scheme != "https" || url->host_kind != HostKind::domain) return fail("Firmware v2 endpoint geçersiz.");
    url->query = form_urlencode({{"productCode", std::string(kProductCode)},
                                 {"hardwareRevision", std::string(kHardwareRevision)},
                                 {"flashLayout", std::string(kFlashLayout)},
                                 {"currentVersion", device_version.to_string()},
                                 {"channel", std::string(kFirmwareChannel)}});

    VELKO_TRY(HttpClient client, build_firmware_http_client(kFirmwareReleaseTimeoutSeconds, settings));
    HttpRequest request;
    request.url = std::move(url).value();
    request.headers.push_back({"Cache-Control", "no-cache"});
    request.body_cap = kFirmwareReleaseBodyLimit;
    auto response = client.send(request);

    // The status decides before anything about the body does.
    const HttpResponseHead* head = response.ok() ? &response->head
                                   : response.error().head ? &*response.error().head
                                                           : nullptr;
    // A failed response can still carry a head, as when only the body was too large; without one
    // there is no status to judge.
    if (head == nullptr) return response.error().with_context("Firmware release kontrolü başarısız");
    if (head->status == 204) return Outcome{};
    if (!head->success()) return Error("Firmware v2 endpoint HTTP " + std::to_string(head->status));
    if (!response.ok()) {
        switch (response.error().kind) {
            case HttpErrorKind::declared_too_large: return fail("Firmware release zarfı boyut sınırını aşıyor.");
            case HttpErrorKind::body_too_large: return fail("Firmware release zarfı boyut sınırını aştı.");
            default: return response.error().with_context("Firmware release cevabı okunamadı");
        }
    }

    auto envelope = read_firmware_release_envelope(response->body);
    if (!envelope.ok()) return Error::with_cause("Firmware release zarfı geçersiz", envelope.message());
    auto program_version = parse_semver(build::kAppVersion);
    if (!program_version.ok()) return fail("Helmdeck sürümü semver değil.");
    const DateTime now = settings.now ? settings.now() : utc_now();
    VELKO_TRY(SemVer release_version, validate_firmware_release(*envelope, *program_version, now, settings.maker_host));
    // Verified before the versions are compared, so a badly signed envelope is an error even when
    // it offers nothing newer.
    VELKO_TRY_VOID(verify_firmware_release_signature(*envelope, settings.release_keys));
    // An equal version is nothing to offer either: device 1.4.0 and release 1.4.0 give an empty
    // result. The upgrade path is checked only for a newer release.
    if (compare_semver(release_version, device_version) != std::strong_ordering::greater) return Outcome{};
    VELKO_TRY_VOID(check_firmware_upgrade_path(*envelope, device_version));
    return Outcome(std::move(envelope).value());
}

// Hashes identifier and release id into a bucket from 0 to 99. The same pair always lands in the
// same bucket, so raising percent only adds participants. An empty identifier stays out even at
// 100 percent, because that test comes first.
bool in_firmware_rollout(std::string_view identifier, std::string_view release_id, std::uint8_t percent) {
    if (identifier.empty() || percent == 0) return false;
    if (percent >= 100) return true;
    const char zero = '\0';
    Sha256 sha;
    // The NUL bytes keep the parts apart; without them, "ab" with "c" would hash like "a" with
    // "bc".
    sha.update(kRolloutLabel).update(std::string_view(&zero, 1)).update(identifier);
    sha.update(std::string_view(&zero, 1)).update(release_id);
    const auto digest = sha.finish();
    // Digest bytes 0x80 0x00 give v = 32768 and bucket 3276800 >> 16 = 50: outside a 50 percent
    // rollout, inside one of 51. The highest v, 65535, gives 99.
    const unsigned v = static_cast<unsigned>(digest[0]) << 8 | digest[1];
    // Multiply and shift, not modulo: every bucket gets the same share of the 16-bit range.
    const unsigned bucket = (v * 100) >> 16;
    return bucket < percent;
}

// Picks the slot that is not running, and refuses numbers other than 1 and 2. The pointer refers
// into artifacts, which must outlive it.
Result<const FirmwareReleaseArtifact*> select_passive_artifact(const FirmwareReleaseArtifacts& artifacts,
                                                               std::uint8_t active_slot) {
    if (active_slot == 1) return &artifacts.slot_b;
    if (active_slot == 2) return &artifacts.slot_a;
    return fail("cihaz aktif slot bilgisi geçersiz");
}

}  // namespace velko::firmware
