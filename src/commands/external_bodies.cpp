/*
 * Adapts one CommandEnvironment to what the firmware, app-update and service calls take, runs the
 * call and turns its answer into JSON. Settings are built anew for each command, with host and
 * network copied from the shared environment. Where a call yields a Result, VELKO_TRY hands its
 * error back as the rejection; the two firmware bodies convert whatever they get and have no such
 * exit.
 */
#include "commands/external_bodies.h"

#include "firmware/firmware_check_command.h"
#include "firmware/firmware_install.h"
#include "maintenance/app_update_check.h"
#include "services/commands.h"

namespace velko::commands {

namespace {

// The services take the same surroundings under their own names.
services::ServicesEnvironment services_environment(const CommandEnvironment& env) {
    services::ServicesEnvironment services_env;
    services_env.site = services::MakerSite::for_host(env.maker_host);
    services_env.network = env.network;
    // Captures a copy of the lookup, not env, so the closure does not depend on env's lifetime.
    // The folder is looked up only when this is called, and a failure passes through as the
    // Result's error.
    services_env.maintenance_dir = [folder = env.maintenance_folder]() -> Result<std::string> {
        VELKO_TRY(std::filesystem::path path, folder());
        return path.string();
    };
    return services_env;
}
}  // namespace

Result<json::Value> app_update_check_body(const CommandEnvironment& env) {
    // Works on a copy because env is const; host and network are then overwritten, so values left
    // in app_update cannot differ from the shared ones.
    auto context = env.app_update;
    context.maker_host = env.maker_host;
    context.network = env.network;
    // Looked up before the check, so a missing folder rejects the call without the check running.
    VELKO_TRY(std::filesystem::path folder, env.maintenance_folder());
    VELKO_TRY(auto result, maintenance::app_update_check(folder, context));
    return json::to_value(result);
}

Result<json::Value> control_content_get_body(const CommandEnvironment& env) {
    VELKO_TRY(auto document, services::control_content_get(services_environment(env)));
    return json::to_value(document);
}

namespace {
firmware::FirmwareInstallSettings firmware_settings(const CommandEnvironment& env) {
    auto settings = env.firmware;
    // Replaces whatever host and network the firmware settings carry; their other values stay as
    // set.
    settings.service.maker_host = env.maker_host;
    settings.service.network = env.network;
    return settings;
}
}  // namespace

Result<json::Value> zarn_check_firmware_update_body(const CommandEnvironment& env, device::HidState& hid,
                                                    std::uint32_t unit) {
    // The check takes only the service part of the settings, while the install below takes them
    // whole.
    return json::to_value(firmware::check_firmware_update(hid, unit, firmware_settings(env).service));
}

Result<json::Value> zarn_install_firmware_update_body(const CommandEnvironment& env, device::HidState& hid,
                                                      const FirmwareInstallRequest& request, std::uint32_t unit) {
    // Filled by position, so the sequence must match FirmwareInstallOrder; sha256 and
    // latestVersion may both be missing here.
    const firmware::FirmwareInstallOrder order{request.packageUrl, request.sha256, request.latestVersion, unit};
    return json::to_value(firmware::install_firmware_update(order, hid, firmware_settings(env)));
}

Result<json::Value> notification_event_record_body(const CommandEnvironment& env,
                                                   const services::NotificationEventRequest& request) {
    VELKO_TRY(bool sent, services::notification_event_record(services_environment(env), request));
    // A false is still a normal answer to the page; only an error from the service rejects the
    // call.
    return json::Value(sent);
}

Result<json::Value> notification_click_url_get_body(const CommandEnvironment& env, std::string_view campaign_id,
                                                    std::uint32_t revision, std::string_view channel) {
    VELKO_TRY(std::string url,
              services::notification_click_url_get(services_environment(env), campaign_id, revision, channel));
    return json::Value(std::move(url));
}

Result<json::Value> notification_installation_id_get_body(const CommandEnvironment& env) {
    VELKO_TRY(std::string id, services::notification_installation_id_get(services_environment(env)));
    return json::Value(std::move(id));
}

Result<json::Value> maintenance_preferences_get_body(const CommandEnvironment& env) {
    VELKO_TRY(auto preferences, services::maintenance_preferences_get(services_environment(env)));
    return json::to_value(preferences);
}

Result<json::Value> maintenance_preferences_set_body(const CommandEnvironment& env,
                                                     const services::MaintenancePreferences& preferences) {
    // The answer is what the service returned, not an echo of the argument.
    VELKO_TRY(auto stored, services::maintenance_preferences_set(services_environment(env), preferences));
    return json::to_value(stored);
}

Result<json::Value> product_analytics_event_record_body(const CommandEnvironment& env,
                                                        const services::ProductAnalyticsCommandRequest& request) {
    VELKO_TRY(bool queued, services::product_analytics_event_record(services_environment(env), request));
    return json::Value(queued);
}

}  // namespace velko::commands
