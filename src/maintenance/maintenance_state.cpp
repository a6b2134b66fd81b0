#include "maintenance/maintenance_state.h"

#include "core/fs.h"
#include "core/hex.h"
#include "core/os_error.h"
#include "core/sha256.h"
#include "core/unicode.h"
#include "maintenance/release_rules.h"
#include "platform/lock_file.h"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <tuple>
#include <unistd.h>

namespace velko::maintenance {
namespace {

bool is_seed_text(std::string_view seed) {
    if (seed.size() != 64) return false;
    for (char c : seed) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

void append_little_endian(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::array<std::uint8_t, 32> seed_bytes(const std::filesystem::path& folder, const MaintenancePlatform& platform) {
    std::array<std::uint8_t, 32> bytes{};
    if (platform.random->fill(bytes)) return bytes;
    // Without the generator the seed still differs per folder, user, second and process.
    std::string local = utf8_lossy(folder.string());
    local += platform.environment->user_name().value_or("");
    append_little_endian(local, unix_now(*platform.clock), 8);
    append_little_endian(local, static_cast<std::uint32_t>(::getpid()), 4);
    return sha256(local);
}

}  // namespace

Result<MaintenanceState> read_maintenance_state(std::string_view bytes) { return json::parse<MaintenanceState>(bytes); }

std::string write_maintenance_state(const MaintenanceState& state) { return json::to_pretty(state); }

Result<std::string> maintenance_dir(const platform::Environment& environment) {
    auto base = environment.local_app_data();
    if (!base) return make_error("LOCALAPPDATA tanımlı değil");
    return (std::filesystem::path(*base) / "Velko Sim Racing" / "Helmdeck" / "maintenance").string();
}

Result<platform::OwnFolder> open_maintenance_folder(const std::filesystem::path& folder,
                                                    const std::filesystem::path& inside, platform::MakeFolder make) {
    const std::filesystem::path product = folder.parent_path();
    const std::filesystem::path maker = product.parent_path();
    if (folder.filename() == "maintenance" && product.filename() == "Helmdeck" && maker.filename() == "Velko Sim Racing")
        return platform::open_data_folder(maker, std::filesystem::path("Helmdeck") / "maintenance" / inside, make);
    return platform::open_data_folder(folder, inside, make);
}

MaintenanceState new_maintenance_state(const std::filesystem::path& folder, const MaintenancePlatform& platform) {
    MaintenanceState state;
    state.schemaVersion = kStateSchemaVersion;
    state.agentVersion = kMaintenanceCoreVersion;
    state.rolloutSeed = hex_lower(seed_bytes(folder, platform));
    state.lastResult = "never-checked";
    state.lastNotificationResult = "never-checked";
    return state;
}

namespace {

// What state.json in a folder holds: no file, or the outcome of loading it together with the
// directory entry that was read, as fstatat saw it before the read.
struct StateFile {
    std::optional<Result<MaintenanceState>> loaded;  // none: no file
    // The failure lies in what is at the name (its bytes, a folder, FIFO or link in its place, or a
    // file somebody else left there), not in the system's reading of it: a failing disk leaves the
    // file for the next load to read again.
    bool damaged = false;
    struct stat entry {};
};

Result<MaintenanceState> judge_state_bytes(std::string_view bytes, bool too_large) {
    if (too_large) return make_error("state dosyası boyut sınırını aşıyor");
    auto state = read_maintenance_state(bytes);
    if (!state) return Error::with_cause("state bozuk", state.message());
    if (state->schemaVersion != kStateSchemaVersion || !is_seed_text(state->rolloutSeed))
        return make_error("state sözleşmesi geçersiz");
    return state;
}

bool is_damage(const Error& error) {
    const int code = error.os_code;
    return code == 0 || code == EISDIR || code == ELOOP || code == EPERM;  // 0: not a regular file
}

StateFile read_state_file(const fs::Descriptor& folder) {
    StateFile file;
    if (::fstatat(folder.get(), "state.json", &file.entry, AT_SYMLINK_NOFOLLOW) != 0) return file;
    auto opened = fs::open_for_reading_at(folder, "state.json");
    if (!opened && opened.error().os_code == ENOENT) return file;
    auto read = opened ? fs::read_bounded(*opened, kStateFileMaxBytes) : Result<fs::BoundedRead>(opened.error());
    if (!read) {
        file.damaged = is_damage(read.error());
        file.loaded = Error::with_cause("state okunamadı", read.message());
        return file;
    }
    file.loaded = judge_state_bytes(read->bytes, read->too_large);
    file.damaged = !file.loaded->ok();
    return file;
}

// The state file's own lock, taken by every save and by a load that moves a damaged file aside:
// state.json.lock, held for one re-read, merge and replace (milliseconds), never across a check,
// and waited for at most platform::kLockWaitBound: a holder stopped inside its save must not hold a
// window back. The maintenance mutex is another matter: it keeps two update checks apart.
class StateLock {
public:
    static Result<StateLock> take(const platform::OwnFolder& folder) {
        auto file = platform::take_lock_file(folder, std::string(kStateLockName), platform::LockWait::bounded);
        if (!file) return Error::with_cause("state kilitlenemedi", file.error());
        return StateLock(std::move(*file));
    }

private:
    explicit StateLock(fs::Descriptor file) : file_(std::move(file)) {}
    fs::Descriptor file_;  // closing it releases the lock
};

// Moves a state.json that failed to load aside to state.json.damaged, only while it is still the
// entry that failed (a save may have replaced it since). The caller holds the state lock.
bool move_damaged_aside(const platform::OwnFolder& folder, const struct stat& failed) {
    return fs::set_aside(folder.descriptor, "state.json", failed);
}

std::optional<std::string> staged_release(const MaintenanceState& state) {
    if (!state.readyUpdate) return std::nullopt;
    return state.readyUpdate->releaseId;
}

bool is_staged_member(std::string_view key) {
    return key == "readyUpdate" || key == "applyAttempts" || key == "lastApplyAttemptUnix";
}

// The writer's changes laid over the state on disk, member by member (every member of the record).
MaintenanceState merge_changes(const StateEdit& edit, MaintenanceState on_disk) {
    const bool staged_other = edit.state.readyUpdate && staged_release(edit.state) != staged_release(edit.loaded);
    const bool restaged_meanwhile = staged_release(on_disk) != staged_release(edit.loaded);
    std::apply(
        [&](const auto&... field) {
            auto take = [&](const auto& f) {
                const bool changed = !(edit.state.*f.member == edit.loaded.*f.member);
                bool mine = changed;
                if (is_staged_member(f.key)) mine = staged_other || (changed && !restaged_meanwhile);
                if (mine) on_disk.*f.member = edit.state.*f.member;
            };
            (take(field), ...);
        },
        json_record(json::For<MaintenanceState>{}).fields);
    return on_disk;
}

}  // namespace

Result<MaintenanceState> load_maintenance_state(const std::filesystem::path& folder, const MaintenancePlatform& platform) {
    auto checked = open_maintenance_folder(folder, {}, platform::MakeFolder::no);
    if (!checked && checked.error().os_code == ENOENT) return new_maintenance_state(folder, platform);
    if (!checked) return Error::with_cause("state okunamadı", checked.message());
    StateFile file = read_state_file(checked->descriptor);
    if (!file.loaded) return new_maintenance_state(folder, platform);
    if (file.damaged) {
        // Left in place, the file would fail every later load in both programs. Moving it aside is
        // best effort: where that fails the next load meets the file and tries again.
        if (auto lock = StateLock::take(*checked); lock) (void)move_damaged_aside(*checked, file.entry);
    }
    return std::move(*file.loaded);
}

Result<void> save_maintenance_state(const std::filesystem::path& folder, StateEdit& edit) {
    auto checked = open_maintenance_folder(folder, {}, platform::MakeFolder::yes);
    if (!checked) return Error::with_cause("state dizini oluşturulamadı", checked.message());
    VELKO_TRY(StateLock lock, StateLock::take(*checked));
    (void)lock;

    StateFile file = read_state_file(checked->descriptor);
    MaintenanceState written = edit.state;
    if (file.loaded && file.loaded->ok()) {
        MaintenanceState& on_disk = **file.loaded;
        written = merge_changes(edit, on_disk);
        // Once a seed is on disk it is the installation's identity, whichever process saved it first.
        written.rolloutSeed = on_disk.rolloutSeed;
        // Nothing to write, unless an earlier version left the file readable by others: then it is
        // written again, as the user's own.
        if (written == on_disk && (file.entry.st_mode & 077) == 0) {
            edit = StateEdit(std::move(written));
            return {};
        }
    } else if (file.loaded && (!file.damaged || !move_damaged_aside(*checked, file.entry))) {
        // Unread, or damaged bytes that could not be kept beside: nothing is written over them.
        return std::move(*file.loaded).error();
    }

    auto part = fs::PartFile::create(checked->descriptor, "state.json");
    if (!part) return Error::with_cause("geçici state oluşturulamadı", part.error());
    if (auto written_bytes = part->write(write_maintenance_state(written)); !written_bytes)
        return Error::with_cause("state yazılamadı", written_bytes.error());
    if (auto synced = part->sync(); !synced) return Error::with_cause("state yazılamadı", synced.error());
    if (auto moved = part->commit(); !moved) return Error::with_cause("atomik dosya geçişi başarısız", moved.error());
    edit = StateEdit(std::move(written));
    return {};
}
Result<StateEdit> load_or_create_maintenance_state(const std::filesystem::path& folder,
                                                   const MaintenancePlatform& platform) {
    // Looked at before the load: a file another process creates after it must not pass for ours.
    struct stat info {};
    const bool existed = ::stat((folder / "state.json").c_str(), &info) == 0;
    VELKO_TRY(MaintenanceState state, load_maintenance_state(folder, platform));
    StateEdit edit(std::move(state));
    if (existed) return edit;
    // A new installation. Processes starting together each made a seed; the save keeps the one that
    // reached the disk first and leaves it in `edit`.
    VELKO_TRY_VOID(save_maintenance_state(folder, edit));
    return edit;
}

Result<void> replace_file_atomically(const fs::Descriptor& folder, const std::string& source, const std::string& target) {
    auto moved = fs::rename_at(folder, source, target);
    if (!moved) return Error::with_cause("atomik dosya geçişi başarısız", moved.message());
    return {};
}

Result<MaintenanceMutexGuard> acquire_agent_mutex(platform::NamedMutexes& mutexes) {
    auto attempt = mutexes.try_acquire(kAgentMutexName);
    if (auto* failure = std::get_if<platform::MutexFailure>(&attempt)) {
        if (failure->kind == platform::MutexFailure::Kind::held_by_another)
            return make_error("bakım ajanının başka bir örneği çalışıyor");
        return Error::with_cause("bakım ajanı mutex oluşturamadı", failure->cause);
    }
    return MaintenanceMutexGuard(std::move(std::get<std::unique_ptr<platform::MutexHold>>(attempt)));
}

std::uint64_t unix_now(const platform::Clock& clock) { return platform::unix_seconds(clock.wall_now()); }

}  // namespace velko::maintenance
