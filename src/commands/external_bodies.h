#pragma once
// Bodies of the commands whose work belongs to the firmware update, the app-update core and the
// content/notification/preference/analytics services. The dispatcher has read and checked their
// arguments already; each body answers the call's JSON value or the text that rejects it.
#include "commands/environment.h"
#include "commands/records.h"
#include "core/json.h"
#include "core/result.h"
#include "device/device.h"
#include "services/analytics_record.h"
#include "services/notification_events.h"
#include "services/preferences.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace velko::commands {

// Tasks (run on a worker thread).
Result<json::Value> app_update_check_body(const CommandEnvironment& env);
Result<json::Value> control_content_get_body(const CommandEnvironment& env);
// Never rejects for a device or network failure: that goes inside FirmwareCheckResponse.
Result<json::Value> zarn_check_firmware_update_body(const CommandEnvironment& env, device::HidState& hid,
                                                    std::uint32_t unit);
Result<json::Value> zarn_install_firmware_update_body(const CommandEnvironment& env, device::HidState& hid,
                                                      const FirmwareInstallRequest& request, std::uint32_t unit);
Result<json::Value> notification_event_record_body(const CommandEnvironment& env,
                                                   const services::NotificationEventRequest& request);

// Inline (run before the dispatcher returns, on the caller's thread).
Result<json::Value> notification_click_url_get_body(const CommandEnvironment& env, std::string_view campaign_id,
                                                    std::uint32_t revision, std::string_view channel);
Result<json::Value> notification_installation_id_get_body(const CommandEnvironment& env);
Result<json::Value> maintenance_preferences_get_body(const CommandEnvironment& env);
Result<json::Value> maintenance_preferences_set_body(const CommandEnvironment& env,
                                                     const services::MaintenancePreferences& preferences);
Result<json::Value> product_analytics_event_record_body(const CommandEnvironment& env,
                                                        const services::ProductAnalyticsCommandRequest& request);

}  // namespace velko::commands
