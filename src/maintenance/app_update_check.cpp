/*
 * Runs one update check from the network request to the recorded staged installer. The release
 * document is fetched and must pass its contract, signature and rollout tests before any artifact
 * byte is requested. The artifact then streams through a sink into a part file, is verified,
 * renamed, and unpacked through the descriptor that was verified. One state edit is carried
 * through the whole run, and it reaches the disk only at the outcomes that save it. The entry
 * points without an installed version take the agent mutex first and hold it until the result is
 * ready.
 */
#include "maintenance/app_update_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "core/form.h"
#include "core/fs.h"
#include "core/os_error.h"
#include "core/sha256.h"
#include "core/unicode.h"
#include "maintenance/release_rules.h"
#include "maintenance/release_signature.h"
#include "maintenance/staged_files.h"
#include "maintenance/updater_key.h"
#include "velko/build_settings.h"

namespace velko::maintenance {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kReleaseDocumentCap = 262144;
constexpr std::string_view kReleasePath = "/wp-json/velko-releases/v1/app/latest";

// Writes the artifact body into `<releaseId>.part` as it arrives, hashing it
// on the way; a resumed download first hashes the bytes already kept.
class ArtifactSink : public BodySink {
public:
    // The staging descriptor is kept by reference, so it must stay open for as long as the sink is
    // used. The offset is only a proposal until on_head has seen how the server answered.
    ArtifactSink(const velko::fs::Descriptor& staging, std::string part, std::uint64_t size, std::uint64_t offset)
        : staging_(staging), part_(std::move(part)), size_(size), offset_(offset) {}

    // Settles where writing starts before any body byte arrives. With size 1000 and offset 400, a
    // 206 must announce 600 bytes if it gives a length, while a 200 resets the offset to 0 and
    // must announce 1000.
    Result<void> on_head(const HttpResponseHead& head) override {
        if (offset_ > 0 && head.status != 206) offset_ = 0;  // the server sent the whole file
        if (!head.success()) return Error("artifact HTTP durumu: " + head.status_text());
        if (head.content_length && *head.content_length != size_ - offset_)
            return Error("artifact Content-Length manifest ile eşleşmiyor");
        // Truncation happens only when starting from zero, since a resumed part must keep its
        // bytes. Read access is needed because those bytes are hashed through this same
        // descriptor, and O_NOFOLLOW makes the open fail on a symbolic link at the name.
        file_ = velko::fs::Descriptor(::openat(staging_.get(), part_.c_str(),
                                               O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (offset_ == 0 ? O_TRUNC : 0),
                                               0600));
        if (!file_.valid()) return os_error("partial artifact açılamadı", errno);
        // A part an earlier version kept at 0644 is resumed as the user's own, like every file here.
        if (::fchmod(file_.get(), 0600) != 0) return os_error("partial artifact açılamadı", errno);
        // The digest covers the whole artifact, so the kept prefix has to enter the hash before
        // the first new chunk does.
        if (offset_ > 0) VELKO_TRY_VOID(hash_kept_bytes());
        // The file is not opened in append mode, so without this seek a resumed body would
        // overwrite the kept bytes from the start.
        if (::lseek(file_.get(), static_cast<off_t>(offset_), SEEK_SET) < 0)
            return os_error("partial append seek başarısız", errno);
        total_ = offset_;
        return {};
    }

    // Chunks must arrive in file order, because the write position and the running hash both
    // advance with them. An error here leaves the bytes written so far in the part file.
    Result<void> on_chunk(std::string_view bytes) override {
        // Compared by subtraction, because the sum itself could wrap round to a small number and
        // pass the size tests below.
        if (total_ > std::numeric_limits<std::uint64_t>::max() - bytes.size()) return Error("artifact boyutu taştı");
        const std::uint64_t next = total_ + bytes.size();
        // Tested before writing, so the part never grows past the declared size through this sink,
        // even when the server sent no Content-Length.
        if (next > kMaxStagedFileBytes || next > size_) return Error("artifact bildirilen boyutu aştı");
        total_ = next;
        if (auto written = velko::fs::write_all(file_, bytes); !written)
            return Error::with_cause("partial artifact yazılamadı", written.error());
        sha_.update(bytes);
        return {};
    }

    // After the body: flushed to the disk, then exactly `size` bytes with the expected digest.
    Result<void> finish(std::string_view expected_sha256) {
        if (auto synced = velko::fs::sync(file_); !synced)
            return Error::with_cause("partial artifact sync başarısız", synced.error());
        file_.reset();
        // A body that ended early fails on the size. The part stays on disk after a failure, and
        // download_artifact decides at the next check whether to resume or restart it.
        if (total_ != size_ || sha_.finish_hex() != expected_sha256)
            return Error("indirilen artifact boyut/hash doğrulamasını geçemedi");
        return {};
    }

private:
    Result<void> hash_kept_bytes() {
        std::vector<std::uint8_t> buffer(kStagedReadBytes);
        std::uint64_t done = 0;
        while (done < offset_) {
            // The last read is cut to what remains, so bytes beyond the offset never enter the
            // hash.
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(offset_ - done, buffer.size()));
            auto n = velko::fs::read_at(file_, done, std::span(buffer).first(want));
            if (!n) return Error::with_cause("partial okunamadı", n.error());
            // A short read is taken to mean that the file no longer holds the length measured
            // before the request. Going on would hash a prefix that does not match the requested
            // range.
            if (*n < want) return Error("partial artifact beklenenden kısa");
            sha_.update(std::span<const std::uint8_t>(buffer.data(), *n));
            done += *n;
        }
        return {};
    }

    const velko::fs::Descriptor& staging_;
    std::string part_;
    std::uint64_t size_;
    std::uint64_t offset_;
    // Counts kept and new bytes together, so it is compared with the full artifact size and not
    // with the length of the response.
    std::uint64_t total_ = 0;
    velko::fs::Descriptor file_;
    Sha256 sha_;
};

// The one client serves both the release request and the artifact download, so redirects of either
// are judged by the same artifact address rule.
Result<HttpClient> make_client(const AppUpdateContext& context) {
    HttpClientOptions options;
    options.user_agent = "Velko Maintenance Agent/" + std::string(build::kAppVersion);
    options.timeout = context.request_timeout;
    options.network = context.network;
    // The redirect policy captures its own copy of the host, because it is stored in the client
    // and called after this function has returned.
    std::string host = context.maker_host;
    options.redirect_policy = [host](const Url& target, const std::vector<std::string>& requested) {
        return follow_allowed_redirect(requested, target, host);
    };
    auto client = HttpClient::create(std::move(options));
    if (!client.ok()) return Error::with_cause("HTTP client oluşturulamadı", client.message());
    return client;
}

// Part A: the release document, or the ends that need no download.
struct ReleaseAnswer {
    std::optional<AppReleaseEnvelope> envelope;  // none: the endpoint answered 204
};

// Changes the caller's state in memory but saves nothing. An empty envelope is a successful
// answer, distinct from every failure.
Result<ReleaseAnswer> fetch_release(const HttpClient& client, const SemVer& installed, const AppUpdateContext& context,
                                    MaintenanceState& state) {
    VELKO_TRY(Url url, app_release_check_url(installed, context.maker_host));
    HttpRequest request;
    request.url = std::move(url);
    request.body_cap = kReleaseDocumentCap;
    auto response = client.send(request);
    // A response can fail after its head has arrived, for instance on an oversized body. The head
    // is taken from either place, so that the HTTP status is judged before the body error: a 404
    // with an unreadable body is reported as a 404.
    const HttpResponseHead* head = response.ok() ? &response->head
                                   : response.error().head ? &*response.error().head
                                                           : nullptr;
    if (!head) return Error::with_cause("app release kontrolü başarısız", response.error().cause);

    // Set once any HTTP status was received, including an error status; a request that got no head
    // leaves both fields as they were.
    state.lastCheckUnix = unix_now(*context.platform.clock);
    state.agentVersion = std::string(kMaintenanceCoreVersion);
    if (head->status == 204) return ReleaseAnswer{};
    if (!head->success()) return Error("app release endpoint HTTP durumu: " + head->status_text());
    // The status was a success here, so what failed is the body. Every case returns, which is why
    // the response can be dereferenced below.
    if (!response.ok()) {
        switch (response.error().kind) {
            case HttpErrorKind::declared_too_large: return Error("app release zarfı çok büyük");
            case HttpErrorKind::body_too_large: return Error("app release zarfı boyut sınırını aştı");
            default: return Error::with_cause("app release cevabı okunamadı", response.error().cause);
        }
    }
    auto envelope = parse_app_release_envelope(response->body);
    if (!envelope.ok()) return Error::with_cause("app release zarfı geçersiz", envelope.message());
    return ReleaseAnswer{std::move(envelope).value()};
}

// The artifact at `<releaseId>.ready`, open on the file that was verified: staging reads that open
// file, so what is staged is what was checked whatever happens to the names meanwhile.
struct VerifiedArtifact {
    // Only recorded as text in the state; the contents are read through the descriptor.
    fs::path path;
    velko::fs::Descriptor file;
};

// Part B: the verified artifact.
Result<VerifiedArtifact> download_artifact(const HttpClient& client, const AppReleaseEnvelope& envelope, const fs::path& folder,
                                   const AppUpdateContext& context) {
    const AppReleaseArtifact& artifact = envelope.payload.artifact;
    // The address is checked before the staging folder is created or a request is built.
    VELKO_TRY(Url url, check_artifact_url(artifact.url, context.maker_host));
    auto [part, ready] = staging_artifact_paths(folder, envelope.payload.releaseId);
    if (!part.has_parent_path()) return Error("staging dizini bulunamadı");
    auto staging = open_maintenance_folder(folder, "staging", platform::MakeFolder::yes);
    if (!staging.ok()) return Error::with_cause("staging dizini oluşturulamadı", staging.error());
    const std::string part_name = part.filename().string();
    const std::string ready_name = ready.filename().string();

    // A ready file from an earlier check saves the download, but only after full verification. One
    // that fails is not an error: the download goes ahead and its rename replaces the file.
    if (auto kept = velko::fs::open_kept_file_at(staging->descriptor, ready_name);
        kept.ok() && verify_app_artifact(*kept, artifact, context.updater_public_key).ok())
        return VerifiedArtifact{ready, std::move(kept).value()};

    std::uint64_t offset = 0;
    struct stat st {};
    if (::fstatat(staging->descriptor.get(), part_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        // Only a file of the user's own that the download can write holds kept bytes; anything else
        // at the name (a folder, FIFO, link, another user's file) would stop every download there.
        const bool resumable = S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 0600) == 0600;
        if (!resumable) {
            if (!velko::fs::set_aside(staging->descriptor, part_name, st))
                return os_error("geçersiz partial kaldırılamadı", errno);
        } else if (static_cast<std::uint64_t>(st.st_size) > artifact.size) {
            if (::unlinkat(staging->descriptor.get(), part_name.c_str(), 0) != 0)
                return os_error("geçersiz partial kaldırılamadı", errno);
        } else {
            offset = static_cast<std::uint64_t>(st.st_size);
        }
    }

    HttpRequest request;
    request.url = std::move(url);
    // A part of exactly the full size gets no Range header, as no byte is left to ask for. The 200
    // answer then makes the sink start from zero, which also replaces a complete part whose hash
    // was wrong.
    if (offset > 0 && offset < artifact.size) request.headers.push_back(range_from(offset));
    ArtifactSink sink(staging->descriptor, part_name, artifact.size, offset);
    auto response = client.send(request, sink);
    if (!response.ok()) {
        const HttpError& error = response.error();
        // The sink's own errors already say what went wrong, so they are passed on without another
        // message around them.
        if (error.kind == HttpErrorKind::sink) return Error(error.cause);
        if (!error.head) return Error::with_cause("artifact indirilemedi", error.cause);
        return Error::with_cause("artifact stream hatası", error.cause);
    }
    VELKO_TRY_VOID(sink.finish(artifact.sha256));
    auto file = velko::fs::open_for_reading_at(staging->descriptor, part_name);
    if (!file.ok()) return Error::with_cause("artifact okunamadı", file.error());
    // The sink hashed the bytes as they arrived; this reads them back from the file and checks
    // them with the updater key as well.
    VELKO_TRY_VOID(verify_app_artifact(*file, artifact, context.updater_public_key));
    // The ready name is given only after verification. A rename does not affect an open
    // descriptor, so the returned one still refers to the same file.
    VELKO_TRY_VOID(replace_file_atomically(staging->descriptor, part_name, ready_name));
    return VerifiedArtifact{ready, std::move(file).value()};
}

std::string path_text(const fs::path& path) { return utf8_lossy(path.string()); }

}  // namespace

std::string write_app_update_check_result(const AppUpdateCheckResult& result) { return json::to_compact(result); }

// Network, platform and timeout keep the defaults of their members; only the host and keys are
// filled in from the build.
AppUpdateContext AppUpdateContext::for_this_build() {
    AppUpdateContext context;
    context.maker_host = std::string(build::kMakerHost);
    context.updater_public_key = std::string(updater_public_key_base64());
    context.release_keys = releases::app_release_key_settings();
    return context;
}

RedirectDecision follow_allowed_redirect(const std::vector<std::string>& requested, const Url& target,
                                         std::string_view maker_host) {
    // The count covers the URLs already requested, so a third request can still be made and a
    // fourth cannot.
    if (requested.size() > 2) return RedirectDecision::stop;
    return check_artifact_url(target.serialize(), maker_host).ok() ? RedirectDecision::follow : RedirectDecision::stop;
}

Result<Url> app_release_check_url(const SemVer& installed, std::string_view maker_host) {
    auto base = parse_url("https://" + std::string(maker_host) + std::string(kReleasePath));
    if (!base.ok()) return Error("app release endpoint geçersiz");
    base->query = form_urlencode({{"channel", "stable"},
                                  {"target", "windows"},
                                  {"arch", "x86_64"},
                                  {"currentVersion", installed.to_string()}});
    return std::move(base).value();
}

Result<AppUpdateCheckResult> check_and_stage_app_update(const fs::path& folder, const SemVer& installed,
                                                        const AppUpdateContext& context) {
    VELKO_TRY(MaintenanceState loaded, load_maintenance_state(folder, context.platform));
    // The edit keeps the state as loaded beside the changed one, so a save can merge just these
    // changes into what another process may have written meanwhile.
    StateEdit edit(std::move(loaded));
    MaintenanceState& state = edit.state;
    VELKO_TRY(HttpClient client, make_client(context));
    VELKO_TRY(ReleaseAnswer answer, fetch_release(client, installed, context, state));
    if (!answer.envelope) {
        state.lastResult = "up-to-date";
        VELKO_TRY_VOID(save_maintenance_state(folder, edit));
        return AppUpdateCheckResult{true, false, std::nullopt, "up-to-date"};
    }
    const AppReleaseEnvelope& envelope = *answer.envelope;
    const AppReleasePayload& payload = envelope.payload;
    // The contract and signature tests come before the rollout test and the download, so no
    // payload value is acted on until both have passed.
    VELKO_TRY_VOID(validate_app_release(envelope, installed, datetime_now(context.platform.clock->wall_now()),
                                        context.maker_host));
    VELKO_TRY_VOID(verify_app_release_signature(envelope, context.release_keys));
    // A release without a percentage counts as 100. The seed comes from the saved state, which
    // keeps this installation's draw for a release the same from check to check.
    if (!in_app_rollout(state.rolloutSeed, payload.releaseId, payload.rolloutPercent.value_or(100))) {
        state.lastResult = "outside-rollout";
        VELKO_TRY_VOID(save_maintenance_state(folder, edit));
        return AppUpdateCheckResult{true, false, payload.version, "outside-rollout"};
    }

    VELKO_TRY(VerifiedArtifact artifact, download_artifact(client, envelope, folder, context));
    VELKO_TRY(StagedInstaller installer, stage_installer_from_artifact(artifact.file, folder, payload.releaseId));
    VELKO_TRY(FileHash installer_hash, hash_file_bounded(installer.file));
    const fs::path& ready = artifact.path;

    // Must be worked out before readyUpdate is overwritten below, or it would compare the new
    // release with itself.
    const bool same_release = state.readyUpdate && state.readyUpdate->releaseId == payload.releaseId;
    ReadyAppUpdate staged;
    staged.releaseId = payload.releaseId;
    staged.version = payload.version;
    staged.artifactPath = path_text(ready);
    staged.artifactSize = payload.artifact.size;
    staged.artifactSha256 = payload.artifact.sha256;
    staged.sarvoSignature = payload.artifact.sarvoSignature;
    staged.installerPath = path_text(installer.path);
    staged.installerType = std::string(installer_kind_text(installer.kind));
    staged.installerSize = installer_hash.size;
    staged.installerSha256 = installer_hash.sha256;
    staged.stagedAtUnix = unix_now(*context.platform.clock);
    staged.authenticodeRequired = payload.artifact.authenticodeRequired;
    // Holds here because download_artifact returns only a file that passed verify_app_artifact.
    staged.artifactSignatureVerified = true;
    staged.authenticodeVerified = false;
    // The signed envelope is stored whole, because applying the update repeats the contract and
    // signature checks from it.
    staged.releaseEnvelope = envelope;
    // Staging the same release again keeps its attempt count. Otherwise each check would give a
    // failing installer a fresh set of launches.
    if (!same_release) {
        state.applyAttempts = 0;
        state.lastApplyAttemptUnix.reset();
    }
    state.lastResult = "staged-ready-to-apply";
    state.readyUpdate = std::move(staged);
    VELKO_TRY_VOID(save_maintenance_state(folder, edit));
    // Runs after the save: if the save fails, the state on disk may still name the previous
    // release, whose files must then still exist.
    remove_other_releases(folder, payload.releaseId);
    return AppUpdateCheckResult{true, true, payload.version, "staged-ready-to-apply"};
}

Result<AppUpdateCheckResult> app_update_check(const fs::path& folder, const AppUpdateContext& context) {
    VELKO_TRY(SemVer version, parse_semver(build::kAppVersion));
    // The guard lives until the check has returned, so a second check cannot write to the same
    // part file meanwhile.
    VELKO_TRY(MaintenanceMutexGuard guard, acquire_agent_mutex(*context.platform.mutexes));
    return check_and_stage_app_update(folder, version, context);
}

Result<AppUpdateCheckResult> app_update_check(const AppUpdateContext& context) {
    VELKO_TRY(std::string folder, maintenance_dir(*context.platform.environment));
    return app_update_check(folder, context);
}

}  // namespace velko::maintenance
