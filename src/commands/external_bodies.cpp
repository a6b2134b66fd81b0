#include "commands/external_bodies.h"

namespace velko::commands {

namespace {
Error missing() { return Error(std::string(kBodyMissingText)); }
}  // namespace

Result<json::Value> app_update_check_body(const CommandEnvironment&) { return missing(); }

Result<json::Value> control_content_get_body(const CommandEnvironment&) { return missing(); }

Result<json::Value> zarn_check_firmware_update_body(const CommandEnvironment&, device::HidState&) { return missing(); }

Result<json::Value> zarn_install_firmware_update_body(const CommandEnvironment&, device::HidState&,
                                                      const FirmwareInstallRequest&) {
    return missing();
}

Result<json::Value> notification_event_record_body(const CommandEnvironment&, const services::NotificationEventRequest&) {
    return missing();
}

Result<json::Value> notification_click_url_get_body(const CommandEnvironment&, std::string_view, std::uint32_t,
                                                    std::string_view) {
    return missing();
}

Result<json::Value> notification_installation_id_get_body(const CommandEnvironment&) { return missing(); }

Result<json::Value> maintenance_preferences_get_body(const CommandEnvironment&) { return missing(); }

Result<json::Value> maintenance_preferences_set_body(const CommandEnvironment&, const services::MaintenancePreferences&) {
    return missing();
}

Result<json::Value> product_analytics_event_record_body(const CommandEnvironment&,
                                                        const services::ProductAnalyticsCommandRequest&) {
    return missing();
}

}  // namespace velko::commands
