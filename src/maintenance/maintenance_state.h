#pragma once
// The maintenance folder, its state file `state.json` and the maintenance mutex, shared by the
// desktop program and the agent.
//
//     auto folder = maintenance_dir();                    // ~/.local/share/Velko Sim Racing/...
//     auto loaded = load_maintenance_state(*folder);      // a new state when there is no file
//     StateEdit edit(std::move(*loaded));
//     edit.state.lastResult = "up-to-date";
//     auto saved = save_maintenance_state(*folder, edit);
//
// Both programs write the file, each while the other may be between its load and its save. A save
// therefore writes only the members its writer changed since its load, into the file as it is at
// the save, under the state file's own lock; no writer undoes another's change. A save goes through
// a part file of its own, so a reader sees the old file or the new one.
//
// A state.json that cannot be loaded as this version's state would fail every load for good: the
// load that meets it says why once and moves it aside to state.json.damaged (the last one kept),
// and the loads after it start from a new state as for a missing file.
#include "core/fs.h"
#include "core/json.h"
#include "core/result.h"
#include "maintenance/app_release.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/named_mutex.h"
#include "platform/own_folder.h"
#include "platform/random.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velko::maintenance {

inline constexpr std::string_view kStateSchemaVersion = "velko-maintenance-state/v1";
inline constexpr std::size_t kStateFileMaxBytes = 262144;
inline constexpr std::string_view kAgentMutexName = "Local\\VelkoHelmdeckMaintenanceAgent-v1";

struct ReadyAppUpdate {
    std::string releaseId;
    std::string version;
    std::string artifactPath;
    std::uint64_t artifactSize = 0;
    std::string artifactSha256;
    std::string sarvoSignature;
    std::string installerPath;
    std::string installerType;  // "nsis" or "msi"; not judged when read
    std::uint64_t installerSize = 0;
    std::string installerSha256;
    std::uint64_t stagedAtUnix = 0;
    bool authenticodeRequired = false;
    bool artifactSignatureVerified = false;
    bool authenticodeVerified = false;
    std::optional<AppReleaseEnvelope> releaseEnvelope;
    bool operator==(const ReadyAppUpdate&) const = default;
};

struct MaintenanceState {
    std::string schemaVersion;
    std::string agentVersion;
    std::string rolloutSeed;
    std::optional<std::uint64_t> lastCheckUnix;
    std::string lastResult;
    std::optional<ReadyAppUpdate> readyUpdate;
    std::uint8_t applyAttempts = 0;
    std::optional<std::uint64_t> lastApplyAttemptUnix;
    std::map<std::string, std::uint32_t> shownNotifications;  // campaign id -> highest revision shown
    std::optional<std::uint64_t> lastNotificationCheckUnix;
    std::string lastNotificationResult;
    bool operator==(const MaintenanceState&) const = default;
};

// The array form may stop after `installerType` (ReadyAppUpdate) or `readyUpdate`
// (MaintenanceState): the members after those take their defaults, so they are declared with one.
inline auto json_record(json::For<ReadyAppUpdate>) {
    using R = ReadyAppUpdate;
    return json::record<R>(
        "ReadyAppUpdate", json::field("releaseId", &R::releaseId), json::field("version", &R::version),
        json::field("artifactPath", &R::artifactPath), json::field("artifactSize", &R::artifactSize),
        json::field("artifactSha256", &R::artifactSha256), json::field("sarvoSignature", &R::sarvoSignature),
        json::field("installerPath", &R::installerPath), json::field("installerType", &R::installerType),
        json::field_or("installerSize", &R::installerSize, 0u), json::field_or("installerSha256", &R::installerSha256, ""),
        json::field("stagedAtUnix", &R::stagedAtUnix), json::field("authenticodeRequired", &R::authenticodeRequired),
        json::field("artifactSignatureVerified", &R::artifactSignatureVerified),
        json::field("authenticodeVerified", &R::authenticodeVerified),
        json::field_or("releaseEnvelope", &R::releaseEnvelope, std::nullopt));
}

inline auto json_record(json::For<MaintenanceState>) {
    using R = MaintenanceState;
    return json::record<R>(
        "MaintenanceState", json::field("schemaVersion", &R::schemaVersion), json::field("agentVersion", &R::agentVersion),
        json::field("rolloutSeed", &R::rolloutSeed), json::field("lastCheckUnix", &R::lastCheckUnix),
        json::field("lastResult", &R::lastResult), json::field("readyUpdate", &R::readyUpdate),
        json::field_or("applyAttempts", &R::applyAttempts, 0u),
        json::field_or("lastApplyAttemptUnix", &R::lastApplyAttemptUnix, std::nullopt),
        json::field_or("shownNotifications", &R::shownNotifications, std::map<std::string, std::uint32_t>{}),
        json::field_or("lastNotificationCheckUnix", &R::lastNotificationCheckUnix, std::nullopt),
        json::field_or("lastNotificationResult", &R::lastNotificationResult, ""));
}

// The whole content of state.json: one record, whitespace around it only. The reader's text with
// its position on failure. No value is judged.
Result<MaintenanceState> read_maintenance_state(std::string_view bytes);
// The written form: pretty JSON, every key in declaration order, null for none, no final line feed.
std::string write_maintenance_state(const MaintenanceState& state);

// The services the folder, state and mutex operations use; the defaults are the system's.
struct MaintenancePlatform {
    const platform::Environment* environment = &platform::system_environment();
    platform::RandomSource* random = &platform::system_random();
    const platform::Clock* clock = &platform::system_clock();
    platform::NamedMutexes* mutexes = &platform::system_named_mutexes();
};

// <local app-data>/Velko Sim Racing/Helmdeck/maintenance; creates nothing.
// "LOCALAPPDATA tanımlı değil" when no local app-data folder can be found.
Result<std::string> maintenance_dir(const platform::Environment& environment = platform::system_environment());

// The maintenance folder, or `inside` it, through the check of the user's data
// (platform::open_data_folder): from "Velko Sim Racing" down for the folder maintenance_dir names,
// from the folder itself for any other.
Result<platform::OwnFolder> open_maintenance_folder(const std::filesystem::path& folder,
                                                    const std::filesystem::path& inside, platform::MakeFolder make);

// A state as made when state.json does not exist: "never-checked", no times, a new seed from 32
// random bytes (from a digest of local values when the generator fails).
MaintenanceState new_maintenance_state(const std::filesystem::path& folder, const MaintenancePlatform& platform = {});

inline constexpr std::string_view kDamagedStateName = "state.json.damaged";
inline constexpr std::string_view kStateLockName = "state.json.lock";

// Reads state.json in `folder`, a new state when its metadata cannot be read. A file that is there
// but is not this version's state (its bytes, its size, or a folder or FIFO in its place) gives the
// load's error text and is moved aside to state.json.damaged, so the next load gives a new state;
// one the system fails to read (an I/O error) is left where it is. Nothing else is written.
Result<MaintenanceState> load_maintenance_state(const std::filesystem::path& folder,
                                                const MaintenancePlatform& platform = {});

// A writer's copy of the state: as it was loaded (or last saved) and as the writer changes it.
struct StateEdit {
    explicit StateEdit(MaintenanceState loaded_state) : loaded(loaded_state), state(std::move(loaded_state)) {}
    MaintenanceState loaded;
    MaintenanceState state;
};

// The one writer of state.json. Creates the folder, takes the state lock (state.json.lock beside
// it, held only for this save), reads state.json again and lays over it the members in which
// `edit.state` differs from `edit.loaded`; the rest stays as the file has it. The staged update and
// its attempt counters go together: a writer that staged another release writes all three, one
// whose loaded release is no longer the staged one leaves them as they are. The seed on disk never
// changes; where there is no file (or a damaged one, moved aside) the writer's state is written
// whole; one the system fails to read fails the save with the load's text. The result goes through
// a part file, flushed, over state.json. On success both sides of `edit` are the state as it now is
// on disk.
Result<void> save_maintenance_state(const std::filesystem::path& folder, StateEdit& edit);

// The state whose seed may be used outside the process: as loaded when state.json exists; else the
// new state is saved, so processes starting together on a new installation all use the one seed
// that reached the disk first.
Result<StateEdit> load_or_create_maintenance_state(const std::filesystem::path& folder,
                                                   const MaintenancePlatform& platform = {});

// Renames `source` over `target`, both in `folder`, and flushes the folder: "atomik dosya geçişi
// başarısız: {e}".
Result<void> replace_file_atomically(const fs::Descriptor& folder, const std::string& source, const std::string& target);

// Holding it is holding the maintenance mutex; dropping it releases the mutex.
class MaintenanceMutexGuard {
public:
    explicit MaintenanceMutexGuard(std::unique_ptr<platform::MutexHold> hold) : hold_(std::move(hold)) {}

private:
    std::unique_ptr<platform::MutexHold> hold_;
};

// Taken, never waited for: "bakım ajanının başka bir örneği çalışıyor" while another holder has
// it, "bakım ajanı mutex oluşturamadı: {cause}" when it cannot be made (its folder not the user's
// own, a system error).
Result<MaintenanceMutexGuard> acquire_agent_mutex(platform::NamedMutexes& mutexes = platform::system_named_mutexes());

// Whole seconds since 1970-01-01T00:00:00Z; 0 before it.
std::uint64_t unix_now(const platform::Clock& clock = platform::system_clock());

}  // namespace velko::maintenance
