/*
 * Runs the update check against a local release service and looks at what it leaves behind. A test
 * scripts replies for the release and artifact paths, calls check(), then compares the result,
 * state.json, the staging folder and the requests the service received. The cases follow the check
 * in order: fetching the document, refusing or accepting it, downloading or resuming the artifact,
 * staging it and clearing out other releases. Most tests call the check directly through the
 * fixture; the last one goes through app_update_check, which also takes the agent mutex and finds
 * the folder itself.
 */
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <fstream>
#include "support/maintenance_folder.h"
#include <sstream>

#include "app_update_fixture.h"
#include "support/file_helpers.h"
#include "core/sha256.h"
#include "maintenance/maintenance_state.h"

namespace velko::maintenance {
namespace {

using testing::read_file;

namespace fs = std::filesystem;
using testing::Reply;


// Tests plant files in staging before a check has created that folder, so the parent is made
// first.
void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    testing::write_file(path, bytes);
}

// Success gives an empty string, so a table row with an empty message states that the check must
// succeed.
std::string failure(const Result<AppUpdateCheckResult>& result) { return result.ok() ? "" : result.message(); }

using Names = std::vector<std::string>;

// The immutable flag, which not even root can remove a file past, set for the scope.
class Immutable {
public:
    // A read-only descriptor is enough for the flag ioctls. If the open fails, set returns early
    // and held() stays false, which the test turns into a skip.
    explicit Immutable(const fs::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) { set(true); }
    ~Immutable() {
        // The flag belongs to the file and outlives the descriptor, so it has to be cleared while
        // fd_ is still open. Otherwise the file would remain impossible to remove after the test.
        clear();
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would clear the flag and close the same descriptor a second time.
    Immutable(const Immutable&) = delete;
    Immutable& operator=(const Immutable&) = delete;
    bool held() const { return held_; }
    // Can be called early and again from the destructor; the second call does nothing because
    // held_ is already false.
    void clear() {
        if (held_) set(false);
    }

private:
    void set(bool on) {
        int flags = 0;
        // The current flags are read first so that only the immutable bit changes and the file's
        // other attributes are written back as they were.
        if (fd_ < 0 || ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) != 0) return;
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        // held_ follows the kernel's answer, not the request. Setting the flag needs a privilege
        // and a file system that supports it, so a refusal leaves held_ as it was.
        if (::ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0) held_ = on;
    }
    int fd_;
    bool held_ = false;
};

TEST_F(AppUpdateFixture, NoReleaseIsUpToDateAndKeepsTheStagedUpdate) {
    service.on(kReleasePath, Reply::text("", 204));
    // The planted state names a staged release and has a rollout seed of its own, so the
    // assertions below can tell an updated state from one that was created afresh.
    MaintenanceState before = new_maintenance_state(folder, context.platform);
    before.readyUpdate = ReadyAppUpdate{};
    before.readyUpdate->releaseId = "older";
    ASSERT_TRUE(testing::write_state_file(folder, before).ok());

    auto result = check();
    ASSERT_TRUE(result.ok()) << result.message();
    EXPECT_EQ(write_app_update_check_result(*result),
              R"({"checked":true,"updateStaged":false,"version":null,"status":"up-to-date"})");
    auto after = state();
    EXPECT_EQ(after.lastResult, "up-to-date");
    // The fake clock does not advance by itself here, so the recorded time can be compared
    // exactly.
    EXPECT_EQ(after.lastCheckUnix, unix_now(clock));
    EXPECT_EQ(after.readyUpdate->releaseId, "older");
    EXPECT_EQ(after.rolloutSeed, before.rolloutSeed);

    auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The version in the query and in the User-Agent is the installed one passed to check(),
    // 1.2.25 by default.
    EXPECT_EQ(requests[0].query, "channel=stable&target=windows&arch=x86_64&currentVersion=1.2.25");
    EXPECT_EQ(requests[0].header("User-Agent"), "Velko Maintenance Agent/1.2.25");
}

// The two size cases fail at different points. A declared length of 262145 is refused although
// only 2 bytes are sent, while the chunked body declares no length and is refused once the bytes
// read pass the limit. A redirect off the domain is not followed, so its own 302 is what gets
// reported.
TEST_F(AppUpdateFixture, ReleaseEndpointFailuresLeaveTheStateUntouched) {
    std::string document;
    struct Case {
        const char* what;
        Reply reply;
        std::string message;
    } cases[] = {
        {"500", Reply::text("oops", 500), "app release endpoint HTTP durumu: 500 Internal Server Error"},
        {"599", Reply::text("", 599), "app release endpoint HTTP durumu: 599 <unknown status code>"},
        {"declared too long", [] { Reply r = Reply::text("{}"); r.declared_length = 262145; r.cut_after = 2; return r; }(),
         "app release zarfı çok büyük"},
        {"chunked past the cap", [] { Reply r = Reply::text(std::string(262145, ' ')); r.framing = Reply::Framing::chunked; return r; }(),
         "app release zarfı boyut sınırını aştı"},
        {"not a document", Reply::text("[1]"), "app release zarfı geçersiz: invalid type: integer `1`, expected a string at line 1 column 2"},
        {"redirect off the domain", Reply::redirect("https://evil.example/latest"), "app release endpoint HTTP durumu: 302 Found"},
    };
    for (const auto& c : cases) {
        service.on(kReleasePath, c.reply);
        EXPECT_EQ(failure(check()), c.message) << c.what;
        // No state exists before the first case, so a missing file shows that none of the failed
        // checks saved anything.
        EXPECT_FALSE(fs::exists(folder / "state.json")) << c.what;
    }
}

TEST_F(AppUpdateFixture, DocumentOfExactlyTheCapIsRead) {
    // A rollout of 0 ends the check before any download, so this test needs no artifact reply.
    // Reaching that status proves the document was read and accepted.
    std::string body = signed_release([](auto& doc) { doc.set("payload.rolloutPercent", 0); });
    // Spaces after the closing brace are valid JSON whitespace and lie outside the signed payload.
    // They bring the body to exactly 262144 bytes, one fewer than the length refused in the test
    // above.
    body.resize(262144, ' ');
    service.on(kReleasePath, Reply::text(body));
    auto result = check();
    ASSERT_TRUE(result.ok()) << result.message();
    EXPECT_EQ(result->status, "outside-rollout");
}

TEST_F(AppUpdateFixture, TwoRedirectsAreFollowedAndAThirdIsNot) {
    // Registers the artifact reply needed for staging. The release reply it also registers is
    // replaced below by a redirect.
    publish();
    const std::string real = signed_release();
    service.on("/r1", Reply::redirect(service.url("/r2", "cdn.velko.test")));
    service.on("/r2", Reply::text(real));
    // The chain is release path to /r1 to /r2, two redirects, with the document at the end. The
    // second hop also changes to another host of the domain.
    service.on(kReleasePath, Reply::redirect(service.url("/r1")));
    auto two = check();
    ASSERT_TRUE(two.ok()) << two.message();
    EXPECT_EQ(two->status, "staged-ready-to-apply");

    // Now /r2 points on to /r3, which makes three hops. The third is not followed, so its 302 is
    // reported as the endpoint's status even though /r3 holds a valid document.
    service.on("/r2", Reply::redirect(service.url("/r3")));
    service.on("/r3", Reply::text(real));
    EXPECT_EQ(failure(check()), "app release endpoint HTTP durumu: 302 Found");
}

TEST_F(AppUpdateFixture, RolloutZeroIsOutsideWithoutADownload) {
    publish([](auto& doc) { doc.set("payload.rolloutPercent", 0); });
    auto result = check();
    ASSERT_TRUE(result.ok()) << result.message();
    // The version is filled in because a release was found, unlike the up-to-date result, where it
    // is null.
    EXPECT_EQ(write_app_update_check_result(*result),
              R"({"checked":true,"updateStaged":false,"version":"1.2.26","status":"outside-rollout"})");
    EXPECT_EQ(artifact_requests(), 0);
    EXPECT_EQ(state().lastResult, "outside-rollout");
}

TEST_F(AppUpdateFixture, RefusedDocumentsAreNotDownloaded) {
    struct Case {
        const char* what;
        std::function<void(testing::ReleaseDocument&)> change;
        std::string message;
    } cases[] = {
        {"not newer", [](auto& doc) { doc.set("payload.version", "1.2.25"); }, "release kurulu sürümden yeni değil"},
        {"artifact off the domain", [](auto& doc) { doc.set("payload.artifact.url", "https://evil.example/a.exe"); },
         "artifact URL izinli Velko HTTPS alanında değil"},
    };
    for (const auto& c : cases) {
        // The change is made before signing, so the signature matches the altered payload and the
        // refusal comes from the version or URL rule itself.
        service.on(kReleasePath, Reply::text(signed_release(c.change)));
        auto result = check();
        EXPECT_EQ(artifact_requests(), 0) << c.what;
        ASSERT_FALSE(result.ok()) << c.what;
        EXPECT_EQ(result.message(), c.message) << c.what;
    }
    // A key outside the keyring, and a payload changed after signing, fail the signature check.
    auto other_key = release(service.url(kArtifactPath, "downloads.velko.test"));
    // The key is the right one, but the key id it is filed under is unknown.
    other_key.sign(release_key, "someone-else");
    auto tampered = release(service.url(kArtifactPath, "downloads.velko.test"));
    // Setting a member after sign() leaves the signature covering the earlier payload.
    tampered.sign(release_key, "app-release-production-1").set("payload.releaseNotes", "changed");
    for (const auto* doc : {&other_key, &tampered}) {
        service.on(kReleasePath, Reply::text(doc->text()));
        EXPECT_FALSE(check().ok());
    }
    // The service's requests were not cleared at any point in this test, so the count covers all
    // four refused documents.
    EXPECT_EQ(artifact_requests(), 0);
}

TEST_F(AppUpdateFixture, StagesTheVerifiedInstallerAndRecordsIt) {
    publish();
    auto result = check();
    ASSERT_TRUE(result.ok()) << result.message();
    EXPECT_EQ(write_app_update_check_result(*result),
              R"({"checked":true,"updateStaged":true,"version":"1.2.26","status":"staged-ready-to-apply"})");
    auto saved = state();
    ASSERT_TRUE(saved.readyUpdate.has_value());
    const ReadyAppUpdate& ready = *saved.readyUpdate;
    EXPECT_EQ(ready.releaseId, kReleaseId);
    EXPECT_EQ(ready.artifactPath, staging(std::string(kReleaseId) + ".ready").string());
    EXPECT_EQ(ready.installerPath, staging(std::string(kReleaseId) + ".installer.exe").string());
    // The fixture's artifact begins with MZ and is recorded as nsis; apply starts no other kind.
    EXPECT_EQ(ready.installerType, "nsis");
    EXPECT_EQ(ready.installerSize, artifact.size());
    // The installer has the same size and digest as the artifact, as staging keeps the bytes
    // twice: once as .ready and once as the file to be started.
    EXPECT_EQ(ready.installerSha256, sha256_hex(artifact));
    EXPECT_TRUE(ready.artifactSignatureVerified);
    // The signed document is saved with the update because apply checks it again later and refuses
    // a staged update without one.
    ASSERT_TRUE(ready.releaseEnvelope.has_value());
    EXPECT_EQ(ready.releaseEnvelope->payload.version, "1.2.26");
    EXPECT_EQ(read_file(ready.installerPath), artifact);
    EXPECT_FALSE(fs::exists(staging(std::string(kReleaseId) + ".part")));

    // A verified .ready file is staged again without downloading.
    EXPECT_TRUE(check().ok());
    // The count covers both checks, so the second one made no artifact request.
    EXPECT_EQ(artifact_requests(), 1);
}

// Each release staged in turn: once it is recorded, the files every other release left in staging
// (downloads, artifacts, installers of either kind, a crashed writer's part files) are removed, and
// only its own stay. What is not a staging file is not staging's to remove.
TEST_F(AppUpdateFixture, OnceAReleaseIsRecordedTheOtherReleasesFilesGo) {
    for (int n = 1; n <= 3; ++n) {
        const std::string id = publish_in_series(n);
        if (n == 3) {
            // This is the id of release 2 in the series, since 25 + 2 = 27. Leftovers of the
            // release recorded just before must go as well as those of a release that was never
            // staged here (1.2.99-beta).
            const std::string previous = "helmdeck-1.2.27-stable";
            for (const std::string& name : {previous + ".installer.msi", previous + ".installer.exe.4242-17-0.part",
                                           previous + ".installer.exe.part", std::string("helmdeck-1.2.99-beta.part"),
                                           std::string("notes.txt")})
                write_file(staging(name), "left behind");
        }
        auto result = check();
        ASSERT_TRUE(result.ok()) << n << ": " << result.message();
        EXPECT_EQ(result->status, "staged-ready-to-apply") << n;
        // The comparison depends on order, so the names are listed alphabetically. notes.txt
        // carries no staging suffix and therefore stays.
        const Names expected = n == 3 ? Names{id + ".installer.exe", id + ".ready", "notes.txt"}
                                      : Names{id + ".installer.exe", id + ".ready"};
        EXPECT_EQ(testing::folder_entries(folder / "staging"), expected) << n;
        const auto recorded = state().readyUpdate;
        ASSERT_TRUE(recorded.has_value()) << n;
        EXPECT_EQ(recorded->releaseId, id) << n;
        EXPECT_EQ(read_file(recorded->installerPath), artifact) << n;
        EXPECT_EQ(read_file(recorded->artifactPath), artifact) << n;
    }
}

// The release recorded as staged is never touched: a newer one that fails on the way removes
// nothing, and staging it again keeps the part file an apply may be writing its installer through.
TEST_F(AppUpdateFixture, TheRecordedReleaseIsNeverTouched) {
    const std::string recorded = publish_in_series(1);
    ASSERT_TRUE(check().ok());
    // publish_in_series overwrites artifact, so the bytes of the first release are kept for the
    // comparison at the end.
    const std::string recorded_artifact = artifact;
    // A part of a writer still at work (this process) stays; a dead writer's would go.
    const std::string writing = recorded + ".installer.exe." + std::to_string(::getpid()) + "-17-0.part";
    write_file(staging(writing), "being written");

    // Makes both replies for 1.2.27; the artifact reply is then replaced by one that breaks off
    // after 400 of the 1000 bytes.
    const std::string newer = publish_in_series(2);
    Reply cut = Reply::text(artifact);
    cut.cut_after = 400;
    service.on(kArtifactPath, cut);
    EXPECT_TRUE(failure(check()).starts_with("artifact stream hatası: "));
    // The failed check removes nothing and leaves its own .part behind, from which a later check
    // could resume.
    EXPECT_EQ(testing::folder_entries(folder / "staging"),
              (Names{recorded + ".installer.exe", writing, recorded + ".ready", newer + ".part"}));
    EXPECT_EQ(state().readyUpdate->releaseId, recorded);

    // The bytes depend only on the number, so publishing 1 again gives the same id and artifact.
    // The .ready file still matches, and staging it again makes 1.2.27 the other release, whose
    // .part is then removed.
    publish_in_series(1);
    ASSERT_TRUE(check().ok());
    EXPECT_EQ(testing::folder_entries(folder / "staging"),
              (Names{recorded + ".installer.exe", writing, recorded + ".ready"}));
    EXPECT_EQ(read_file(staging(writing)), "being written");
    EXPECT_EQ(read_file(staging(recorded + ".installer.exe")), recorded_artifact);
}

// A file the system refuses to remove does not fail the staging; the next staging removes it.
TEST_F(AppUpdateFixture, AFileThatCannotBeRemovedIsTriedAgainAtTheNextStaging) {
    const std::string first = publish_in_series(1);
    ASSERT_TRUE(check().ok());
    // Holds one of the first release's two files, so its .ready can still be removed while its
    // installer cannot.
    Immutable held(staging(first + ".installer.exe"));
    if (!held.held()) GTEST_SKIP() << "the immutable flag cannot be set here";

    const std::string second = publish_in_series(2);
    auto staged = check();
    ASSERT_TRUE(staged.ok()) << staged.message();
    EXPECT_EQ(staged->status, "staged-ready-to-apply");
    // Cleaning carries on past the file it could not remove: the first .ready is gone and the
    // second release is complete.
    EXPECT_EQ(testing::folder_entries(folder / "staging"),
              (Names{first + ".installer.exe", second + ".installer.exe", second + ".ready"}));

    held.clear();
    // The second release is already staged, yet the check cleans up again and now removes the file
    // that was held.
    ASSERT_TRUE(check().ok());
    EXPECT_EQ(testing::folder_entries(folder / "staging"), (Names{second + ".installer.exe", second + ".ready"}));
}

TEST_F(AppUpdateFixture, ACutDownloadResumesWithARange) {
    service.on(kReleasePath, Reply::text(signed_release()));
    Reply cut = Reply::text(artifact);
    // The connection ends after 400 of the 1000 bytes that were announced.
    cut.cut_after = 400;
    service.on(kArtifactPath, cut);
    auto first = check();
    ASSERT_FALSE(first.ok());
    EXPECT_TRUE(first.message().starts_with("artifact stream hatası: ")) << first.message();
    // What arrived is kept under the .part name, and its length decides where the next request
    // starts.
    EXPECT_EQ(read_file(staging(std::string(kReleaseId) + ".part")), artifact.substr(0, 400));

    Reply rest = Reply::text(artifact);
    // The service now answers a Range request with just the requested tail, so the 400 kept bytes
    // and the 600 new ones must join into the whole artifact.
    rest.honour_range = true;
    service.on(kArtifactPath, rest);
    // Drops the requests of the first check, so that index 0 is the release request and index 1
    // the artifact request of the second.
    service.clear_requests();
    auto second = check();
    ASSERT_TRUE(second.ok()) << second.message();
    auto requests = service.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].header("Range"), "bytes=400-");
    EXPECT_EQ(read_file(staging(std::string(kReleaseId) + ".installer.exe")), artifact);
}

// A Range is sent only when a part exists and is shorter than the artifact: 400 bytes kept gives
// "bytes=400-", while 1000 or 1002 bytes start again from 0. The 206 case announces all 1000 bytes
// although 600 were outstanding, so its length does not fit. The short chunked body announces no
// length and is caught by the final size and digest check.
TEST_F(AppUpdateFixture, ResumeAnswers) {
    const fs::path part = staging(std::string(kReleaseId) + ".part");
    struct Case {
        const char* what;
        // The contents of the .part file before the check; empty means that no such file exists.
        std::string kept;
        Reply reply;
        std::optional<std::string> range;  // the Range the request must carry; none: no header
        std::string message;               // empty: staged
    } cases[] = {
        {"range ignored: restart from 0", artifact.substr(0, 400), Reply::text(artifact), "bytes=400-", ""},
        {"206 of the wrong length", artifact.substr(0, 400),
         [&] { Reply r = Reply::text(artifact, 206); return r; }(), "bytes=400-",
         "artifact Content-Length manifest ile eşleşmiyor"},
        {"part longer than the artifact", artifact + "xx", Reply::text(artifact), std::nullopt, ""},
        {"complete part asks again from 0", artifact, Reply::text(artifact), std::nullopt, ""},
        {"wrong complete part is fetched whole", std::string(artifact.size(), 'z'), Reply::text(artifact), std::nullopt, ""},
        {"body longer than the document", "", Reply::text(artifact + "extra"), std::nullopt,
         "artifact Content-Length manifest ile eşleşmiyor"},
        {"chunked body longer than the document", "",
         [&] { Reply r = Reply::text(artifact + "extra"); r.framing = Reply::Framing::chunked; r.chunk_size = 100; return r; }(),
         std::nullopt, "artifact bildirilen boyutu aştı"},
        {"short body", "", [&] { Reply r = Reply::text(artifact.substr(0, 600)); r.framing = Reply::Framing::chunked; return r; }(),
         std::nullopt, "indirilen artifact boyut/hash doğrulamasını geçemedi"},
    };
    service.on(kReleasePath, Reply::text(signed_release()));
    for (const auto& c : cases) {
        // Without this a .ready file from an earlier successful case would be staged again with no
        // download, and the expected second request would never come.
        fs::remove_all(folder / "staging");
        if (!c.kept.empty()) write_file(part, c.kept);
        service.on(kArtifactPath, c.reply);
        service.clear_requests();
        auto result = check();
        EXPECT_EQ(failure(result), c.message) << c.what;
        auto requests = service.requests();
        ASSERT_EQ(requests.size(), 2u) << c.what;
        // Compares optionals, so a case without a range also proves that the header was absent.
        EXPECT_EQ(requests[1].header("Range"), c.range) << c.what;
    }
    // The chunked overflow kept only the bytes before the chunk that crossed the size.
    fs::remove_all(folder / "staging");
    Reply over = Reply::text(artifact + "extra");
    over.framing = Reply::Framing::chunked;
    // The body has 1005 bytes. Ten chunks of 100 reach the expected 1000, and the last 5 bytes are
    // the chunk that is refused, so the part holds exactly the artifact.
    over.chunk_size = 100;
    service.on(kArtifactPath, over);
    EXPECT_EQ(failure(check()), "artifact bildirilen boyutu aştı");
    EXPECT_EQ(read_file(part), artifact.substr(0, 1000));
}

TEST_F(AppUpdateFixture, ApplyAttemptsResetOnlyForAnotherRelease) {
    publish();
    MaintenanceState before = new_maintenance_state(folder, context.platform);
    before.readyUpdate = ReadyAppUpdate{};
    // The same id as the published release, so this check stages again what the state already
    // records and must keep the count of launches.
    before.readyUpdate->releaseId = kReleaseId;
    before.applyAttempts = 2;
    before.lastApplyAttemptUnix = 77;
    ASSERT_TRUE(testing::write_state_file(folder, before).ok());
    ASSERT_TRUE(check().ok());
    EXPECT_EQ(state().applyAttempts, 2);
    EXPECT_EQ(state().lastApplyAttemptUnix, 77u);

    // The local copy still holds 2 attempts and the time 77, so only the id differs from the first
    // round. The published release is now a different one, and its count starts from nothing.
    before.readyUpdate->releaseId = "another-release";
    ASSERT_TRUE(testing::write_state_file(folder, before).ok());
    ASSERT_TRUE(check().ok());
    EXPECT_EQ(state().applyAttempts, 0);
    EXPECT_FALSE(state().lastApplyAttemptUnix.has_value());
}

TEST_F(AppUpdateFixture, TheCommandHoldsTheMutexAndRefusesASecondCheck) {
    publish();
    {
        // Held for the inner scope only. The check is refused while it exists and runs once the
        // scope has ended.
        auto held = acquire_agent_mutex(mutexes);
        ASSERT_TRUE(held.ok());
        auto refused = app_update_check(context);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.message(), "bakım ajanının başka bir örneği çalışıyor");
    }
    auto result = app_update_check(context);
    ASSERT_TRUE(result.ok()) << result.message();
    EXPECT_EQ(result->status, "staged-ready-to-apply");
    // The command gives the mutex back when it returns, so a later run can take it.
    EXPECT_FALSE(mutexes.held(kAgentMutexName));
    // app_update_check is given no folder. It works one out below LOCALAPPDATA, which the fixture
    // points at the temporary directory.
    EXPECT_TRUE(fs::exists(dir.path() / "Velko Sim Racing" / "Helmdeck" / "maintenance" / "state.json"));
}

}  // namespace
}  // namespace velko::maintenance
