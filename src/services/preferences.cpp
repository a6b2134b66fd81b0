/*
 * Loads, checks and saves the preferences record, working through the opened maintenance folder's
 * descriptor. Load and save share one validation, so a record with a wrong schema or language is
 * neither accepted from disk nor written to it. Store runs save first and touches the analytics
 * queue only after that succeeded.
 */
#include "services/preferences.h"

#include "core/os_error.h"

#include "core/fs.h"
#include "core/json.h"
#include "maintenance/maintenance_state.h"
#include "services/one_of.h"
#include "services/product_events.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

namespace velko::services {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kInvalid = "bakım bildirim tercihleri geçersiz";

}  // namespace

// Only the two texts need a value here, since empty ones would fail validation. The switches keep
// their member initialisers, which are all true.
MaintenancePreferences maintenance_preferences_default() {
    MaintenancePreferences p;
    p.schemaVersion = std::string(kPreferencesSchema);
    p.language = "tr";
    return p;
}

// Both texts are compared exactly, so "TR" or "tr-TR" is refused. The switches need no check, as
// either value of a bool is valid.
Result<void> maintenance_preferences_validate(const MaintenancePreferences& p) {
    if (p.schemaVersion != kPreferencesSchema || !one_of(p.language, {"tr", "en", "de", "fr", "es", "it"}))
        return make_error(std::string(kInvalid));
    return {};
}

// Parsing alone does not check the schema or the language; load calls the validation itself
// afterwards.
Result<MaintenancePreferences> maintenance_preferences_read_file(std::string_view bytes) {
    return json::parse<MaintenancePreferences>(bytes);
}

// Not validated here either; a record read this way is checked when save receives it.
Result<MaintenancePreferences> maintenance_preferences_read_arg(const json::Value& value) {
    return json::from_value<MaintenancePreferences>(value);
}

std::string maintenance_preferences_write_file(const MaintenancePreferences& p) { return json::to_pretty(p); }
std::string maintenance_preferences_write_compact(const MaintenancePreferences& p) { return json::to_compact(p); }

Result<MaintenancePreferences> maintenance_preferences_load(const std::string& maintenance_folder) {
    // Only a file that is not there gives the defaults: a file that cannot be looked at must not
    // quietly switch analytics back on for a user who turned it off. A folder, FIFO, link or another
    // user's file at the name holds no choice of the user's: it goes aside.
    auto folder = maintenance::open_maintenance_folder(maintenance_folder, {}, platform::MakeFolder::no);
    // ENOENT has to be tested before the general failure below, which turns every other cause into
    // an error. The folder is opened with MakeFolder::no because reading must not create it.
    if (!folder && folder.error().os_code == ENOENT) return maintenance_preferences_default();
    if (!folder) return Error::with_cause("bildirim tercihleri okunamadı", folder.error());
    // The name is looked up under the descriptor opened above, not through the folder's path a
    // second time.
    auto file = velko::fs::open_kept_file_at(folder->descriptor, std::string(kPreferencesFile));
    if (!file && file.error().os_code == ENOENT) return maintenance_preferences_default();
    if (!file) return Error::with_cause("bildirim tercihleri okunamadı", file.error());
    auto read = velko::fs::read_bounded(*file, kPreferencesFileCap);
    if (!read) return Error::with_cause("bildirim tercihleri okunamadı", read.message());
    // The size flag is separate from a failed read and is tested before parsing, so text from an
    // oversized file never reaches the parser.
    if (read->too_large) return make_error("bildirim tercihleri boyut sınırını aştı");
    auto preferences = maintenance_preferences_read_file(read->bytes);
    if (!preferences) return Error::with_cause("bildirim tercihleri bozuk", preferences.message());
    // A file that parses but names another schema or language is an error; it does not fall back
    // to the defaults.
    VELKO_TRY_VOID(maintenance_preferences_validate(*preferences));
    return preferences;
}

Result<void> maintenance_preferences_save(const std::string& maintenance_folder, const MaintenancePreferences& p) {
    // Runs before the folder is opened with MakeFolder::yes, so an invalid record creates no
    // folder and leaves a stored file as it was.
    VELKO_TRY_VOID(maintenance_preferences_validate(p));
    auto folder = maintenance::open_maintenance_folder(maintenance_folder, {}, platform::MakeFolder::yes);
    if (!folder) return Error::with_cause("bildirim tercih dizini oluşturulamadı", folder.error());
    const std::string name(kPreferencesFile);
    // The page sends its preferences at every start; a file that already holds the record stays.
    const std::string text = maintenance_preferences_write_file(p);
    if (velko::fs::holds_exactly(folder->descriptor, name, text)) return {};
    return velko::fs::write_atomically(folder->descriptor, name, text,
                                       {"geçici bildirim tercihleri oluşturulamadı", "bildirim tercihleri yazılamadı",
                                        "bildirim tercihleri atomik geçişi başarısız"});
}

Result<MaintenancePreferences> maintenance_preferences_store(const std::string& maintenance_folder,
                                                             const MaintenancePreferences& p) {
    // The choice is stored before any event is deleted; if saving fails, the queue stays
    // untouched.
    VELKO_TRY_VOID(maintenance_preferences_save(maintenance_folder, p));
    if (!p.productAnalytics) {
        // A failure in either cleaning step is returned although the preferences are already
        // saved. Calling store again with the same record repeats the cleaning, because save also
        // succeeds when the file already holds the text.
        VELKO_TRY_VOID(analytics_queue_clear(maintenance_folder));
        VELKO_TRY_VOID(analytics_queue_remove_parts(maintenance_folder));
    }
    return p;
}

}  // namespace velko::services
