/*
 * Prepares the surroundings of an update check and publishes releases for it to find.
 * AppUpdateSetting wires its own fakes and test keys into the context; AppUpdateFixture adds the
 * local service's network, a temporary folder and a 1000-byte artifact. Releases are built in
 * layers: release() describes the current artifact, signed_release() applies a test's change and
 * signs, publish() serves the document and the bytes, and publish_in_series() does this for a
 * numbered release. The description is computed at that moment, so a test that changes artifact
 * must publish again.
 */
#include "app_update_fixture.h"

#include "core/sha256.h"
#include "maintenance/maintenance_state.h"

namespace velko::maintenance {

AppUpdateSetting::AppUpdateSetting() {
    clock.set_unix_seconds(unix_seconds(parse_rfc3339("2026-03-10T00:00:00Z").value()));
    context.maker_host = testing::MakerService::kDomain;
    context.updater_public_key = testing::base64_of(updater.public_key_file());
    context.release_keys = keys.view();
    context.platform.environment = &environment;
    context.platform.random = &random;
    context.platform.clock = &clock;
    context.platform.mutexes = &mutexes;
    context.request_timeout = std::chrono::seconds(20);
}

// dir is declared before folder in the class, so its path exists by the time folder is built from
// it.
AppUpdateFixture::AppUpdateFixture() : folder(dir.path() / "maintenance") {
    environment.set("LOCALAPPDATA", dir.path().string());
    artifact = "MZ";
    // Adds 998 letters after the MZ. The repeating alphabet makes a piece joined at the wrong
    // offset visible in most positions, which a single repeated letter would not.
    for (int i = 0; artifact.size() < 1000; ++i) artifact.push_back(static_cast<char>('a' + i % 26));
    context.network = service.network();
}

testing::ReleaseDocument AppUpdateFixture::release(const std::string& artifact_url) {
    auto doc = testing::ReleaseDocument::app_release();
    doc.set("payload.releaseId", kReleaseId)
        .set("payload.version", "1.2.26")
        .set("payload.artifact.url", artifact_url)
        .set("payload.artifact.size", artifact.size())
        .set("payload.artifact.sha256", sha256_hex(artifact))
        .set("payload.artifact.sarvoSignature",
             testing::base64_of(updater.sign(
                 {reinterpret_cast<const std::uint8_t*>(artifact.data()), artifact.size()}, "file:setup.exe")));
    return doc;
}

std::string AppUpdateFixture::signed_release(const std::function<void(testing::ReleaseDocument&)>& change) {
    auto doc = release(service.url(kArtifactPath, "downloads.velko.test"));
    // Runs before signing, so the signature covers the change. A test that wants a mismatch
    // changes the document after sign() instead.
    if (change) change(doc);
    doc.sign(release_key, "app-release-production-1");
    return doc.text();
}

void AppUpdateFixture::publish(const std::function<void(testing::ReleaseDocument&)>& change) {
    service.on(kReleasePath, testing::Reply::text(signed_release(change)));
    testing::Reply download = testing::Reply::text(artifact);
    // Lets a resumed download get just its missing tail; requests without a Range still get the
    // whole artifact.
    download.honour_range = true;
    service.on(kArtifactPath, download);
}

std::string AppUpdateFixture::publish_in_series(int n, const std::function<void(testing::ReleaseDocument&)>& change) {
    // For n = 1 this gives 1.2.26 and the id helmdeck-1.2.26-stable, the same as kReleaseId.
    const std::string version = "1.2." + std::to_string(25 + n);
    const std::string id = "helmdeck-" + version + "-stable";
    // Must be set before publish, which takes the size, digest and signature from it. Release 1 is
    // filled with b, release 2 with c, so the bytes differ while the length stays 1000.
    artifact = "MZ" + std::string(998, static_cast<char>('a' + n));
    publish([&](testing::ReleaseDocument& doc) {
        doc.set("payload.releaseId", id).set("payload.version", version);
        // The caller's change comes last and may override the id or version; the id returned below
        // is still the one computed from n.
        if (change) change(doc);
    });
    return id;
}

Result<AppUpdateCheckResult> AppUpdateFixture::check(std::string_view installed) {
    return check_and_stage_app_update(folder, parse_semver(installed).value(), context);
}

MaintenanceState AppUpdateFixture::state() const { return load_maintenance_state(folder, context.platform).value(); }

int AppUpdateFixture::artifact_requests() const {
    int n = 0;
    // Adds 1 for a matching path and 0 otherwise, counting from the last clear_requests().
    for (const auto& r : service.requests()) n += r.path == kArtifactPath;
    return n;
}

std::filesystem::path AppUpdateFixture::staging(const std::string& name) const { return folder / "staging" / name; }

}  // namespace velko::maintenance
