/*
 * Checks the rules that decide whether a release is accepted: the envelope's fields, where its
 * artifact comes from and the share of installations it is rolled out to. The envelope tests start
 * from one valid document, change a field or two per table row and pass it through a helper that
 * flattens the result to text, empty for acceptance. Installed version and clock are fixed, so
 * version and time limits give the same answer on each run. The URL and rollout tests call their
 * functions directly.
 */
#include "maintenance/release_rules.h"

#include <gtest/gtest.h>

#include <functional>

#include "velko/build_settings.h"

namespace velko::maintenance {
namespace {

// Used where a table spells its hosts out; the envelope tests take build::kMakerHost, so they hold
// for whatever host the build names.
constexpr std::string_view kHost = "velko.test";

// Passes the rules for installed version 1.2.25 at kNow. The signature value decodes to three
// bytes and is still accepted, so the field rules do not verify signatures.
AppReleaseEnvelope valid_envelope() {
    AppReleaseEnvelope e;
    e.schemaVersion = "velko-app-release/v1";
    e.signature = {"ed25519", "release-2026", "RFC8785", "AAAA"};
    auto& p = e.payload;
    p.releaseId = "rel-2026.03.1";
    p.channel = "stable";
    p.version = "1.2.26";
    p.publishedAt = "2026-03-01T11:00:00Z";
    p.target = "windows";
    p.arch = "x86_64";
    p.installPolicy = "stage-and-apply-before-next-gui-launch";
    // Must lie on the host that check() hands over, or the baseline itself would fail the URL
    // rule.
    p.artifact.url = "https://downloads." + std::string(build::kMakerHost) + "/helmdeck/1.2.26/setup.exe";
    p.artifact.size = 1000;
    p.artifact.sha256 = std::string(64, 'a');
    p.artifact.sarvoSignature = "c2ln";
    return e;
}

SemVer version(std::string_view text) { return parse_semver(text).value(); }

// One hour after the baseline's publishedAt. Seen from here, publication may lie as late as
// 12:10:00 inclusive, and expiry must be later than 12:00:00.
const DateTime kNow = parse_rfc3339("2026-03-01T12:00:00Z").value();

// The installed version is also what minAgentVersion is held against: 1.2.25 passes and 1.2.26 is
// refused. Returning the text pins which rule spoke, not merely that one did.
std::string check(const AppReleaseEnvelope& e, std::string_view installed = "1.2.25") {
    auto result = validate_app_release(e, version(installed), kNow, build::kMakerHost);
    return result.ok() ? "" : result.message();
}

// The tables rest on this: were the baseline refused, a row's message might not come from its own
// change.
TEST(ValidateAppRelease, AcceptsAValidDocument) { EXPECT_EQ(check(valid_envelope()), ""); }

// One row per rule, in rule order; each row breaks its own rule and, where it
// shows the order, a later one too, so the first failing rule must decide.
TEST(ValidateAppRelease, RulesInOrder) {
    // Several rules share each of the first two texts, so the message cannot tell which field was
    // refused. A row therefore breaks just one rule of the group it tests.
    const std::string contract = "release zarfı veya imza sözleşmesi geçersiz";
    const std::string payload = "release payload alanları geçersiz";
    const std::string offsite = "artifact URL izinli Velko HTTPS alanında değil";
    // Limits are probed right beside their edge: 1073741825 is 1 GiB plus one byte. Version
    // 1.2.25-rc.1 is refused because a pre-release sorts below its release.
    struct Case {
        const char* what;
        std::function<void(AppReleaseEnvelope&)> change;
        std::string message;
    } cases[] = {
        {"schema, with a short release id", [](auto& e) { e.schemaVersion = "velko-app-release/v2"; e.payload.releaseId = "ab"; }, contract},
        {"algorithm", [](auto& e) { e.signature.algorithm = "Ed25519"; }, contract},
        {"canonicalization", [](auto& e) { e.signature.canonicalization = "rfc8785"; }, contract},
        {"key id of 2", [](auto& e) { e.signature.keyId = "ab"; }, contract},
        {"key id of 65", [](auto& e) { e.signature.keyId = std::string(65, 'k'); }, contract},
        {"key id with a space", [](auto& e) { e.signature.keyId = "key one"; }, contract},
        {"key id with a solidus", [](auto& e) { e.signature.keyId = "key/one"; }, contract},
        {"release id of 81", [](auto& e) { e.payload.releaseId = std::string(81, 'r'); }, payload},
        {"release id with a colon", [](auto& e) { e.payload.releaseId = "rel:1"; }, payload},
        {"channel spelled Stable", [](auto& e) { e.payload.channel = "Stable"; }, payload},
        {"target", [](auto& e) { e.payload.target = "linux"; }, payload},
        {"arch", [](auto& e) { e.payload.arch = "aarch64"; }, payload},
        {"install policy", [](auto& e) { e.payload.installPolicy = "apply-now"; }, payload},
        {"authenticode", [](auto& e) { e.payload.artifact.authenticodeRequired = true; }, payload},
        {"size 0", [](auto& e) { e.payload.artifact.size = 0; }, payload},
        {"size above 1 GiB", [](auto& e) { e.payload.artifact.size = 1073741825; }, payload},
        {"upper-case digest", [](auto& e) { e.payload.artifact.sha256 = std::string(64, 'A'); }, payload},
        {"digest of 63", [](auto& e) { e.payload.artifact.sha256 = std::string(63, 'a'); }, payload},
        {"artifact over http, with a bad version", [](auto& e) { e.payload.artifact.url = "http://" + std::string(build::kMakerHost) + "/a"; e.payload.version = "x"; }, offsite},
        {"v prefix", [](auto& e) { e.payload.version = "v1.2.26"; }, "release version semver değil"},
        {"same version", [](auto& e) { e.payload.version = "1.2.25"; }, "release kurulu sürümden yeni değil"},
        {"pre-release of the installed", [](auto& e) { e.payload.version = "1.2.25-rc.1"; }, "release kurulu sürümden yeni değil"},
        {"min agent 1.2", [](auto& e) { e.payload.minAgentVersion = "1.2"; }, "minAgentVersion semver değil"},
        {"min agent 1.2.26", [](auto& e) { e.payload.minAgentVersion = "1.2.26"; }, "bakım ajanı bu release için çok eski"},
        {"published with a space", [](auto& e) { e.payload.publishedAt = "2026-03-01 11:00:00"; }, "publishedAt RFC3339 değil"},
        {"published a nanosecond too late", [](auto& e) { e.payload.publishedAt = "2026-03-01T12:10:00.000000001Z"; }, "release yayın tarihi gelecekte"},
        {"expires unreadable", [](auto& e) { e.payload.expiresAt = "tomorrow"; }, "expiresAt RFC3339 değil"},
        {"expires now", [](auto& e) { e.payload.expiresAt = "2026-03-01T12:00:00Z"; }, "release zarfının süresi dolmuş"},
        {"rollout 101", [](auto& e) { e.payload.rolloutPercent = 101; }, "rolloutPercent geçersiz"},
    };
    for (const auto& c : cases) {
        // Rebuilt for each row, since changes are made in place and an earlier fault would
        // otherwise answer for later rows.
        auto e = valid_envelope();
        c.change(e);
        EXPECT_EQ(check(e), c.message) << c.what;
    }
}

// The accepting side of the same limits. 15:05 at +03:00 is 12:05 UTC, within the ten minutes
// allowed; without its offset it would be refused. 1.2.25+build1 passes as newer than 1.2.25, so
// build metadata counts in the comparison.
TEST(ValidateAppRelease, BoundariesThatPass) {
    struct Case {
        const char* what;
        std::function<void(AppReleaseEnvelope&)> change;
    } cases[] = {
        {"release id of 80", [](auto& e) { e.payload.releaseId = std::string(80, 'r'); }},
        {"key id of 64", [](auto& e) { e.signature.keyId = std::string(64, 'k'); }},
        {"size 1", [](auto& e) { e.payload.artifact.size = 1; }},
        {"size 1 GiB", [](auto& e) { e.payload.artifact.size = 1073741824; }},
        {"pre-release of the next", [](auto& e) { e.payload.version = "1.2.26-beta.1"; }},
        {"build metadata on the installed", [](auto& e) { e.payload.version = "1.2.25+build1"; }},
        {"min agent equal", [](auto& e) { e.payload.minAgentVersion = "1.2.25"; }},
        {"published exactly ten minutes ahead", [](auto& e) { e.payload.publishedAt = "2026-03-01T12:10:00Z"; }},
        {"published in another offset", [](auto& e) { e.payload.publishedAt = "2026-03-01T15:05:00+03:00"; }},
        {"expires a second later", [](auto& e) { e.payload.expiresAt = "2026-03-01T12:00:01Z"; }},
        {"rollout 100", [](auto& e) { e.payload.rolloutPercent = 100; }},
        {"beta channel", [](auto& e) { e.payload.channel = "beta"; }},
    };
    for (const auto& c : cases) {
        auto e = valid_envelope();
        c.change(e);
        EXPECT_EQ(check(e), "") << c.what;
    }
}

TEST(CheckArtifactUrl, OnlyHttpsOnTheMakersDomain) {
    struct Case {
        const char* url;
        std::string message;  // empty: accepted
    } cases[] = {
        {"https://velko.test/a.exe", ""},
        {"https://dl.eu.velko.test/a.exe?x=1#f", ""},
        {"https://VELKO.TEST/a.exe", ""},
        {"https://velko.test:443/a.exe", ""},
        {"http://velko.test/a.exe", "artifact URL izinli Velko HTTPS alanında değil"},
        {"https://velko.test:8443/a.exe", "artifact URL izinli Velko HTTPS alanında değil"},
        {"https://user@velko.test/a.exe", "artifact URL izinli Velko HTTPS alanında değil"},
        {"https://:pw@velko.test/a.exe", "artifact URL izinli Velko HTTPS alanında değil"},
        {"https://evilvelko.test/a.exe", "artifact URL izinli Velko HTTPS alanında değil"},
        {"https://velko.test./a.exe", "artifact URL izinli Velko HTTPS alanında değil"},
        {"https://velko.test.evil.example/a.exe", "artifact URL izinli Velko HTTPS alanında değil"},
        {"https://127.0.0.1/a.exe", "artifact URL izinli Velko HTTPS alanında değil"},
        {"https://velko\\@evil.example/", "artifact URL izinli Velko HTTPS alanında değil"},
        {"/relative/a.exe", "artifact URL geçersiz"},
        {"https://", "artifact URL geçersiz"},
        {"mailto:ops@velko.test", "artifact URL host içermiyor"},
        {"file:///C:/a.exe", "artifact URL host içermiyor"},
    };
    for (const auto& c : cases) {
        auto result = check_artifact_url(c.url, kHost);
        EXPECT_EQ(result.ok() ? "" : result.message(), c.message) << c.url;
    }
    // The caller gets the URL in normal form, with the host in lower case and the default port
    // dropped.
    EXPECT_EQ(check_artifact_url("https://VELKO.TEST:443/a.exe", kHost)->serialize(), "https://velko.test/a.exe");
}

// An installation is in when its bucket is below the percentage: bucket 68 is out at 68 percent
// and in at 69. Buckets run from 0 to 99, so 0 admits nobody and 100 everybody.
TEST(InAppRollout, BucketsFromIndependentVectors) {
    const std::string zeros(64, '0');
    const std::string seed = "a3f1c2d4e5b60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f90";
    // (SHA-256(seed, 0x00, releaseId)[0..2] big-endian) mod 100, computed with node's crypto.
    struct Case {
        // Refers to the strings declared above, which must outlive the table.
        const std::string& seed;
        const char* release;
        unsigned bucket;
    } cases[] = {
        {zeros, "rel-2026.03.1", 68}, {zeros, "1.2.26-stable", 78}, {zeros, "abc", 53},
        {seed, "rel-2026.03.1", 94},  {seed, "1.2.26-stable", 72},  {seed, "abc", 82},
    };
    for (const auto& c : cases) {
        // This pair fixes the bucket exactly: one lower would fail the first check, one higher the
        // second.
        EXPECT_FALSE(in_app_rollout(c.seed, c.release, c.bucket)) << c.release;
        EXPECT_TRUE(in_app_rollout(c.seed, c.release, c.bucket + 1)) << c.release;
        EXPECT_FALSE(in_app_rollout(c.seed, c.release, 0));
        EXPECT_TRUE(in_app_rollout(c.seed, c.release, 100));
    }
}

}  // namespace
}  // namespace velko::maintenance
