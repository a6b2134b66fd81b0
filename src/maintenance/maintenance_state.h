#pragma once
// The maintenance folder, its state file `state.json` and the maintenance mutex, shared by the
// desktop program and the agent.
//
//     auto folder = maintenance_dir();                    // ~/.local/share/Velko Sim Racing/...
//     auto state = load_maintenance_state(*folder);       // a new state when there is no file
//     state->lastResult = "up-to-date";
//     auto saved = save_maintenance_state(*folder, *state);
//
// Every writer loads the whole record and saves the whole record; the last save wins. A save goes
// through a part file of its own, so a reader sees the old file or the new one, and two writers
// never write into the same part file.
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

// Reads state.json in `folder`, a new state when its metadata cannot be read. Never writes.
Result<MaintenanceState> load_maintenance_state(const std::filesystem::path& folder,
                                                const MaintenancePlatform& platform = {});

// Creates the folder, writes a part file of its own, flushes it and replaces state.json. The seed
// never changes once saved: the first state.json is created only where none exists, and a save
// over a loadable state.json keeps the seed stored in it, whatever `state` holds.
Result<void> save_maintenance_state(const std::filesystem::path& folder, const MaintenanceState& state);

// The state whose seed may be used outside the process: as loaded when state.json exists; else the
// new state is saved and the state on disk returned, so processes starting together on a new
// installation all use the one seed that reached the disk first.
Result<MaintenanceState> load_or_create_maintenance_state(const std::filesystem::path& folder,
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
