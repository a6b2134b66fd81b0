#include "services/preferences.h"

#include "core/os_error.h"

#include "core/fs.h"
#include "core/json.h"
#include "services/one_of.h"
#include "services/product_events.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace velko::services {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kInvalid = "bakım bildirim tercihleri geçersiz";

}  // namespace

MaintenancePreferences maintenance_preferences_default() {
    MaintenancePreferences p;
    p.schemaVersion = std::string(kPreferencesSchema);
    p.language = "tr";
    return p;
}

Result<void> maintenance_preferences_validate(const MaintenancePreferences& p) {
    if (p.schemaVersion != kPreferencesSchema || !one_of(p.language, {"tr", "en", "de", "fr", "es", "it"}))
        return make_error(std::string(kInvalid));
    return {};
}

Result<MaintenancePreferences> maintenance_preferences_read_file(std::string_view bytes) {
    return json::parse<MaintenancePreferences>(bytes);
}

Result<MaintenancePreferences> maintenance_preferences_read_arg(const json::Value& value) {
    return json::from_value<MaintenancePreferences>(value);
}

std::string maintenance_preferences_write_file(const MaintenancePreferences& p) { return json::to_pretty(p); }
std::string maintenance_preferences_write_compact(const MaintenancePreferences& p) { return json::to_compact(p); }

Result<MaintenancePreferences> maintenance_preferences_load(const std::string& maintenance_folder) {
    const fs::path path = fs::path(maintenance_folder) / kPreferencesFile;
    std::error_code ec;
    // Only a file that is not there gives the defaults: a file that cannot be looked at must not
    // quietly switch analytics back on for a user who turned it off.
    fs::file_status st = fs::status(path, ec);
    if (st.type() == fs::file_type::not_found) return maintenance_preferences_default();
    if (ec) return Error::with_cause("bildirim tercihleri okunamadı", os_error_text(ec.value()));
    auto read = velko::fs::read_bounded(path, kPreferencesFileCap);
    if (!read) return Error::with_cause("bildirim tercihleri okunamadı", read.message());
    if (read->too_large) return make_error("bildirim tercihleri boyut sınırını aştı");
    auto preferences = maintenance_preferences_read_file(read->bytes);
    if (!preferences) return Error::with_cause("bildirim tercihleri bozuk", preferences.message());
    VELKO_TRY_VOID(maintenance_preferences_validate(*preferences));
    return preferences;
}

Result<void> maintenance_preferences_save(const std::string& maintenance_folder, const MaintenancePreferences& p) {
    VELKO_TRY_VOID(maintenance_preferences_validate(p));
    std::error_code ec;
    fs::create_directories(maintenance_folder, ec);
    if (ec) return Error::with_cause("bildirim tercih dizini oluşturulamadı", os_error_text(ec.value()));
    const fs::path target = fs::path(maintenance_folder) / kPreferencesFile;
    // The page sends its preferences at every start; a file that already holds the record stays.
    const std::string text = maintenance_preferences_write_file(p);
    if (velko::fs::holds_exactly(target, text)) return {};
    return velko::fs::write_atomically(target, text,
                                       {"geçici bildirim tercihleri oluşturulamadı", "bildirim tercihleri yazılamadı",
                                        "bildirim tercihleri atomik geçişi başarısız"});
}

Result<MaintenancePreferences> maintenance_preferences_store(const std::string& maintenance_folder,
                                                             const MaintenancePreferences& p) {
    VELKO_TRY_VOID(maintenance_preferences_save(maintenance_folder, p));
    if (!p.productAnalytics) {
        VELKO_TRY_VOID(analytics_queue_clear(maintenance_folder));
        VELKO_TRY_VOID(analytics_queue_remove_parts(maintenance_folder));
    }
    return p;
}

}  // namespace velko::services
