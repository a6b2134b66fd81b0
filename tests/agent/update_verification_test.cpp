/*
 * Verifies an update from two files, a signed release envelope and the artifact it describes,
 * against the installed version, the keys and a clock under the test's control. The fixture writes
 * a pair that passes, and each test then spoils one thing and compares the text of the refusal.
 * Two signatures are involved: the updater key signs the artifact, and the release key signs the
 * document that carries this signature along with the artifact's size and hash. A change made
 * before signing therefore tests the content rules, while one made afterwards counts as tampering.
 */
#include "update_verification.h"

#include "core/rfc3339.h"
#include "core/sha256.h"
#include "support/platform_fakes.h"
#include "support/file_helpers.h"
#include "support/minisign_signer.h"
#include "support/release_documents.h"
#include "support/temp_dir.h"
#include "velko/build_settings.h"

#include <gtest/gtest.h>

#include <functional>

namespace velko::agent {
namespace {

using testing::write_file;

// A signed envelope of version 1.3.0 and the artifact it describes, as two files; the clock stands
// inside the release's publication window.
class UpdateVerification : public ::testing::Test {
protected:
    // The artifact has to be filled before write_envelope, which takes its size, hash and
    // signature from the string in memory.
    UpdateVerification() {
        clock.set_unix_seconds(unix_seconds(parse_rfc3339("2026-03-10T00:00:00Z").value()));
        context.maker_host = std::string(build::kMakerHost);
        context.updater_public_key = testing::base64_of(updater.public_key_file());
        context.release_keys = keys.view();
        context.clock = &clock;
        // Letters a to z repeat after the initial "MZ" until the artifact is exactly 3000 bytes
        // long.
        for (int i = 0; artifact.size() < 3000; ++i) artifact.push_back(static_cast<char>('a' + i % 26));
        write_file(artifact_path(), artifact);
        write_envelope();
    }

    // The change runs after the artifact's fields are filled and before the document is signed, so
    // a changed envelope still carries a valid signature and is refused for its content alone.
    void write_envelope(const std::function<void(testing::ReleaseDocument&)>& change = {}, std::string suffix = "") {
        auto doc = testing::ReleaseDocument::app_release();
        doc.set("payload.artifact.size", artifact.size())
            .set("payload.artifact.sha256", sha256_hex(artifact))
            .set("payload.artifact.sarvoSignature",
                 testing::base64_of(updater.sign({reinterpret_cast<const std::uint8_t*>(artifact.data()), artifact.size()},
                                                 "file:velko-helmdeck-setup.exe")));
        if (change) change(doc);
        // Signing comes last, as any field set after it would no longer match the signature.
        doc.sign(release_key, "app-release-production-1");
        write_file(envelope_path(), doc.pretty() + suffix);
    }

    // The default installed version is older than the release's 1.3.0, so the version check passes
    // unless a case asks otherwise. The text must be a valid version, since value() is called
    // without a check.
    Result<maintenance::AppReleaseEnvelope> verify(std::string_view installed = "1.2.25") {
        return verify_update_files(envelope_path(), artifact_path(), parse_semver(installed).value(), context);
    }

    std::filesystem::path envelope_path() const { return dir.path() / "release.json"; }
    std::filesystem::path artifact_path() const { return dir.path() / "setup.exe"; }

    testing::TempDir dir;
    platform::FakeClock clock;
    testing::MinisignSigner updater{5, {1, 1, 2, 3, 5, 8, 13, 21}};
    testing::TestKey release_key{1};
    // These settings have to accept release_key under the id "app-release-production-1", which
    // write_envelope signs with.
    testing::TestKeySettings keys = testing::app_release_test_keys();
    std::string artifact = "MZ";
    // Holds the address of the fixture's clock, so a test that moves the clock changes the time
    // verification sees without rebuilding the context.
    UpdateVerificationContext context;
};

TEST_F(UpdateVerification, AcceptsASignedEnvelopeAndItsArtifact) {
    auto verified = verify();
    ASSERT_TRUE(verified) << verified.message();
    EXPECT_EQ(verified_update_json(*verified),
              R"({"authenticodeRequired":false,"releaseId":"helmdeck-1.3.0-stable","status":"verified","version":"1.3.0"})");
    // Verification must leave nothing of its own, such as a temporary copy, beside the two files.
    EXPECT_EQ(testing::folder_entries(dir.path()), (std::vector<std::string>{"release.json", "setup.exe"}));
}

TEST_F(UpdateVerification, TheEnvelopeFileIsCappedAndMustHoldOneEnvelope) {
    const std::string envelope = testing::read_file(envelope_path());
    // White space after a JSON value is legal, so spaces change only the file's size: filled up to
    // the cap it is accepted, and one more byte is refused. The subtraction is unsigned and relies
    // on the envelope being smaller than the cap.
    const std::size_t padding = kEnvelopeFileMaxBytes - envelope.size();
    struct Case {
        const char* name;
        std::string text;
        const char* message;  // prefix of the error; nullptr: accepted
    } cases[] = {
        {"exactly_the_cap", envelope + std::string(padding, ' '), nullptr},
        {"one_byte_over", envelope + std::string(padding + 1, ' '), "app release zarfı boyut sınırını aşıyor"},
        {"second_value", envelope + " {}", "app release zarfı geçersiz: trailing characters at line"},
        {"empty", "", "app release zarfı geçersiz: EOF while parsing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(envelope_path(), c.text);
        auto verified = verify();
        if (!c.message) {
            EXPECT_TRUE(verified) << verified.message();
            continue;
        }
        ASSERT_FALSE(verified);
        EXPECT_EQ(verified.message().rfind(c.message, 0), 0u) << verified.message();
    }

    // A file that cannot be read has a message of its own, ending in the system's error text and
    // number, and is not reported as an invalid envelope.
    std::filesystem::remove(envelope_path());
    auto missing = verify();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.message(), "app release zarfı okunamadı: No such file or directory (os error 2)");
}

TEST_F(UpdateVerification, ChecksRunInOrderAndPassTheirTextsOn) {
    struct Case {
        const char* name;
        std::function<void(testing::ReleaseDocument&)> change;
        // Runs on the files as written, with no new signature. An empty function means the files
        // stay untouched.
        std::function<void()> tamper;  // after the envelope is written
        const char* installed;
        const char* message;  // prefix
    } cases[] = {
        // Refused by the reader, before any signature is looked at.
        {"extra_key_in_artifact", [](auto& doc) { doc.set("payload.artifact.mirror", "x"); }, {}, "1.2.25",
         "app release zarfı geçersiz: unknown field `mirror`"},
        {"same_version", {}, {}, "1.3.0", "release kurulu sürümden yeni değil"},
        {"unknown_key_id", {}, [this] {
             // 24 is the length of the key id, and the replacement is equally long. The refusal
             // names the untrusted id, not the signature.
             auto text = testing::read_file(envelope_path());
             text.replace(text.find("app-release-production-1"), 24, "app-release-production-9");
             write_file(envelope_path(), text);
         },
         "1.2.25", "release key id güvenilir anahtar listesinde değil"},
        {"signed_then_changed", {}, [this] {
             auto text = testing::read_file(envelope_path());
             // Changing one letter's case keeps the JSON well-formed and its length the same, so
             // only the signature can give the change away.
             text.replace(text.find("Kalibrasyon"), 1, "k");
             write_file(envelope_path(), text);
         },
         "1.2.25", "release zarfı imzası doğrulanamadı"},
        {"artifact_byte_changed", {}, [this] {
             auto changed = artifact;
             // Flips a single bit, turning the "u" at index 100 into "t". The size still matches,
             // so the hash has to catch it; in the next case both size and hash are wrong, and the
             // size is reported first.
             changed[100] ^= 1;
             write_file(artifact_path(), changed);
         },
         "1.2.25", "artifact SHA-256 eşleşmiyor"},
        {"artifact_other_size", {}, [this] { write_file(artifact_path(), artifact + "x"); }, "1.2.25",
         "artifact boyutu manifest ile eşleşmiyor"},
        {"artifact_missing", {}, [this] { std::filesystem::remove(artifact_path()); }, "1.2.25", "artifact okunamadı: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both files are written anew for each case, because the one before may have altered or
        // removed them.
        write_file(artifact_path(), artifact);
        write_envelope(c.change);
        if (c.tamper) c.tamper();
        auto verified = verify(c.installed);
        ASSERT_FALSE(verified);
        EXPECT_EQ(verified.message().rfind(c.message, 0), 0u) << verified.message();
    }
}

TEST_F(UpdateVerification, TheClockDecidesTheReleaseWindow) {
    // Moves the clock about three weeks on while the files stay as they were. The signatures and
    // the hash still match, so the refusal comes from the time alone.
    clock.set_unix_seconds(unix_seconds(parse_rfc3339("2026-04-01T12:00:00Z").value()));
    auto verified = verify();
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.message(), "release zarfının süresi dolmuş");
}

}  // namespace
}  // namespace velko::agent
