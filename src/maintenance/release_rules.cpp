/*
 * Decides whether a release document is well formed and applies to the installed version at a
 * given time. Fixed fields are compared first, then the artifact address, the versions and the
 * dates, so text is parsed only once the plain fields have passed. The clock value and maker host
 * come from the caller, which keeps the outcome repeatable. The rollout percentage is only
 * range-checked during validation; choosing installations is a separate step that needs the seed.
 */
#include "maintenance/release_rules.h"

#include <array>

#include <chrono>

#include "core/hex.h"
#include "core/sha256.h"

namespace velko::maintenance {
namespace {

constexpr std::string_view kContractMessage = "release zarfı veya imza sözleşmesi geçersiz";
constexpr std::string_view kPayloadMessage = "release payload alanları geçersiz";

// Both length bounds are inclusive, and only ASCII letters, digits, '.', '_' and '-' pass, so each
// byte of a non-ASCII UTF-8 character is refused.
bool is_identifier(std::string_view text, std::size_t min, std::size_t max) {
    if (text.size() < min || text.size() > max) return false;
    for (char c : text) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                  c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

Result<Url> check_artifact_url(std::string_view text, std::string_view maker_host) {
    auto url = parse_url(text);
    if (!url.ok()) return Error("artifact URL geçersiz");
    if (!url->has_host() || url->host.empty()) return Error("artifact URL host içermiyor");
    if (url->scheme != "https" || url->host_kind != HostKind::domain || !is_https_on_host(*url, maker_host) ||
        !url->username.empty() || !url->password.empty() || url->port.has_value())
        return Error("artifact URL izinli Velko HTTPS alanında değil");
    // Handing back the parsed form lets a caller use the very address that was checked.
    return std::move(url).value();
}

// The bucket depends only on seed and release id, so raising the percentage adds installations and
// drops none, while another release id draws anew. Digest bytes 0x12 0x34 give 18 * 256 + 52 =
// 4660, bucket 60: in at 61 percent, out at 60.
bool in_app_rollout(std::string_view seed, std::string_view release_id, unsigned percent) {
    if (percent == 0) return false;
    if (percent >= 100) return true;
    Sha256 sha;
    sha.update(seed);
    const char zero = '\0';
    // The zero byte keeps the two parts apart; without it "ab" with "c" would hash like "a" with
    // "bc". The length is explicit because a view made from a plain "\0" literal would be empty.
    sha.update(std::string_view(&zero, 1));
    sha.update(release_id);
    auto digest = sha.finish();
    unsigned bucket = (static_cast<unsigned>(digest[0]) * 256 + digest[1]) % 100;
    return bucket < percent;
}

DateTime datetime_now(std::chrono::system_clock::time_point now) {
    const auto since_epoch = now.time_since_epoch();
    // Rounding down keeps the remainder from going negative before 1970: -0.25 s becomes second -1
    // plus 750000000 ns, which fits the unsigned field.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds);
    return datetime_from_unix(seconds.count(), static_cast<std::uint32_t>(nanoseconds.count()));
}

Result<void> validate_app_release(const AppReleaseEnvelope& envelope, const SemVer& installed, const DateTime& now,
                                  std::string_view maker_host) {
    const auto& signature = envelope.signature;
    const auto& payload = envelope.payload;
    const auto& artifact = payload.artifact;
    if (envelope.schemaVersion != kAppReleaseSchema || signature.algorithm != "ed25519" ||
        signature.canonicalization != "RFC8785" || !is_identifier(signature.keyId, 3, 64))
        return Error(std::string(kContractMessage));
    // Sizes from 1 byte to 1 GiB pass, both ends included. A release that demands Authenticode is
    // refused here.
    if (!is_identifier(payload.releaseId, 3, 80) ||
        (payload.channel != "beta" && payload.channel != "stable" && payload.channel != "internal") ||
        payload.target != "windows" || payload.arch != "x86_64" ||
        payload.installPolicy != "stage-and-apply-before-next-gui-launch" || artifact.authenticodeRequired ||
        artifact.size < 1 || artifact.size > 1073741824 || !is_hex_lower(artifact.sha256, 64))
        return Error(std::string(kPayloadMessage));
    VELKO_TRY_VOID(check_artifact_url(artifact.url, maker_host));

    auto version = parse_semver(payload.version);
    if (!version.ok()) return Error("release version semver değil");
    // An equal version fails too, so neither a reinstall nor a downgrade gets through.
    if (compare_semver(*version, installed) != std::strong_ordering::greater)
        return Error("release kurulu sürümden yeni değil");
    if (payload.minAgentVersion) {
        auto minimum = parse_semver(*payload.minAgentVersion);
        if (!minimum.ok()) return Error("minAgentVersion semver değil");
        VELKO_TRY(SemVer own, parse_semver(kMaintenanceCoreVersion));
        // A minimum equal to the core's own version passes.
        if (compare_semver(own, *minimum) == std::strong_ordering::less)
            return Error("bakım ajanı bu release için çok eski");
    }
    VELKO_TRY(DateTime published, parse_rfc3339_field(payload.publishedAt, "publishedAt"));
    // Up to ten minutes ahead is accepted, which absorbs clock differences: at 12:00:00 a date of
    // 12:10:00 passes and 12:10:01 fails.
    if (compare_utc_datetime(published, add_ten_minutes(now)) == std::strong_ordering::greater)
        return Error("release yayın tarihi gelecekte");
    if (payload.expiresAt) {
        VELKO_TRY(DateTime expires, parse_rfc3339_field(*payload.expiresAt, "expiresAt"));
        // Expiry has no such margin; a date equal to `now` already counts as expired.
        if (compare_utc_datetime(expires, now) != std::strong_ordering::greater)
            return Error("release zarfının süresi dolmuş");
    }
    if (payload.rolloutPercent && *payload.rolloutPercent > 100) return Error("rolloutPercent geçersiz");
    return {};
}

}  // namespace velko::maintenance
