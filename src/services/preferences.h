#pragma once
// The user's maintenance preferences (`preferences.json` in the maintenance folder): written by
// the desktop program only, read by both programs; no file means the defaults.
#include "core/json.h"
#include "core/result.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace velko::services {

struct MaintenancePreferences {
    std::string schemaVersion;
    std::string language;
    bool deviceNotifications = true;
    bool updateNotifications = true;
    bool errorNotifications = true;
    bool campaignNotifications = true;
    bool surveyNotifications = true;
    bool productAnalytics = true;
    bool operator==(const MaintenancePreferences&) const = default;
};

inline auto json_record(json::For<MaintenancePreferences>) {
    using R = MaintenancePreferences;
    return json::record<R>("MaintenancePreferences", json::field("schemaVersion", &R::schemaVersion),
                           json::field("language", &R::language),
                           json::field("deviceNotifications", &R::deviceNotifications),
                           json::field("updateNotifications", &R::updateNotifications),
                           json::field("errorNotifications", &R::errorNotifications),
                           json::field("campaignNotifications", &R::campaignNotifications),
                           json::field("surveyNotifications", &R::surveyNotifications),
                           json::field_or("productAnalytics", &R::productAnalytics, true));
}

inline constexpr std::string_view kPreferencesSchema = "velko-maintenance-preferences/v1";
inline constexpr std::string_view kPreferencesFile = "preferences.json";
inline constexpr std::size_t kPreferencesFileCap = 32768;

MaintenancePreferences maintenance_preferences_default();
Result<void> maintenance_preferences_validate(const MaintenancePreferences& preferences);

// The bytes of preferences.json; the error carries line and column.
Result<MaintenancePreferences> maintenance_preferences_read_file(std::string_view bytes);
// The already parsed command argument; the error has no position.
Result<MaintenancePreferences> maintenance_preferences_read_arg(const json::Value& value);

// Pretty JSON, two-space indent, no final line feed.
std::string maintenance_preferences_write_file(const MaintenancePreferences& preferences);
// Compact JSON, the commands' answer.
std::string maintenance_preferences_write_compact(const MaintenancePreferences& preferences);

// The stored record, or the defaults when there is no file; never writes.
Result<MaintenancePreferences> maintenance_preferences_load(const std::string& maintenance_folder);
Result<void> maintenance_preferences_save(const std::string& maintenance_folder,
                                          const MaintenancePreferences& preferences);

// The set command after its argument was read: save, then clear the queue when analytics is off.
Result<MaintenancePreferences> maintenance_preferences_store(const std::string& maintenance_folder,
                                                             const MaintenancePreferences& preferences);

}  // namespace velko::services
