#include "maintenance/maintenance_state.h"

#include "core/fs.h"
#include "core/hex.h"
#include "core/os_error.h"
#include "core/sha256.h"
#include "core/unicode.h"
#include "maintenance/release_rules.h"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <system_error>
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

Result<MaintenanceState> load_maintenance_state(const std::filesystem::path& folder, const MaintenancePlatform& platform) {
    auto checked = open_maintenance_folder(folder, {}, platform::MakeFolder::no);
    if (!checked && checked.error().os_code == ENOENT) return new_maintenance_state(folder, platform);
    if (!checked) return Error::with_cause("state okunamadı", checked.message());
    auto file = fs::open_for_reading_at(checked->descriptor, "state.json");
    if (!file && file.error().os_code == ENOENT) return new_maintenance_state(folder, platform);
    if (!file) return Error::with_cause("state okunamadı", file.message());
    auto read = fs::read_bounded(*file, kStateFileMaxBytes);
    if (!read) return Error::with_cause("state okunamadı", read.message());
    if (read->too_large) return make_error("state dosyası boyut sınırını aşıyor");
    auto state = read_maintenance_state(read->bytes);
    if (!state) return Error::with_cause("state bozuk", state.message());
    if (state->schemaVersion != kStateSchemaVersion || !is_seed_text(state->rolloutSeed))
        return make_error("state sözleşmesi geçersiz");
    return state;
}

namespace {

// The seed of the state.json on disk: none when there is no file; a file that cannot be loaded
// keeps no seed, so a save replaces it as before.
std::optional<std::string> seed_on_disk(const std::filesystem::path& folder, const fs::Descriptor& checked,
                                        bool& exists) {
    struct stat info {};
    exists = ::fstatat(checked.get(), "state.json", &info, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists) return std::nullopt;
    auto state = load_maintenance_state(folder);
    if (!state) return std::nullopt;
    return std::move(state->rolloutSeed);
}

}  // namespace

Result<void> save_maintenance_state(const std::filesystem::path& folder, const MaintenanceState& state) {
    auto checked = open_maintenance_folder(folder, {}, platform::MakeFolder::yes);
    if (!checked) return Error::with_cause("state dizini oluşturulamadı", checked.message());
    // Once a seed is on disk it is the installation's identity, whichever process saved it first:
    // the first file is created only where none exists, and every later save keeps the seed it finds.
    for (;;) {
        bool exists = false;
        MaintenanceState kept = state;
        if (auto seed = seed_on_disk(folder, checked->descriptor, exists)) kept.rolloutSeed = std::move(*seed);
        auto part = fs::PartFile::create(checked->descriptor, "state.json");
        if (!part) return Error::with_cause("geçici state oluşturulamadı", part.error());
        if (auto written = part->write(write_maintenance_state(kept)); !written)
            return Error::with_cause("state yazılamadı", written.error());
        if (auto synced = part->sync(); !synced) return Error::with_cause("state yazılamadı", synced.error());
        auto moved = exists ? part->commit() : part->commit_new();
        if (!moved && !exists && moved.error().os_code == EEXIST) continue;  // another process made it first
        if (!moved) return Error::with_cause("atomik dosya geçişi başarısız", moved.error());
        return {};
    }
}

Result<MaintenanceState> load_or_create_maintenance_state(const std::filesystem::path& folder,
                                                          const MaintenancePlatform& platform) {
    // Looked at before the load: a file another process creates after it must not pass for ours.
    struct stat info {};
    const bool existed = ::stat((folder / "state.json").c_str(), &info) == 0;
    VELKO_TRY(MaintenanceState state, load_maintenance_state(folder, platform));
    if (existed) return state;
    // A new installation. Processes starting together each made a seed; the save keeps the one that
    // reached the disk first, so the state is read back from there.
    VELKO_TRY_VOID(save_maintenance_state(folder, state));
    return load_maintenance_state(folder, platform);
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
