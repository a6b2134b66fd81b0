/*
 * Runs the desktop commands by joining the maintenance folder, the installation seed kept there
 * and the function that does the work. Every command looks up the folder first, and those that
 * need the seed read it next, since it is found through the folder. VELKO_TRY hands the first
 * error back to the caller, so a later step runs only when the earlier ones succeeded. No state is
 * kept here between calls.
 */
#include "services/commands.h"

#include "services/endpoints.h"
#include "services/identity.h"

#include "maintenance/maintenance_state.h"

namespace velko::services {

ServicesEnvironment ServicesEnvironment::production() {
    ServicesEnvironment env;
    env.site = MakerSite::from_build_settings();
    // The lookup is deferred to the moment a command runs, so a folder that cannot be found
    // becomes that command's error and building the environment does not depend on it.
    env.maintenance_dir = [] { return maintenance::maintenance_dir(); };
    return env;
}

Result<ControlContentResponse> control_content_get(const ServicesEnvironment& env) {
    VELKO_TRY(std::string folder, env.maintenance_dir());
    // The load saves a fresh seed before it is used, so the id sent on a first run is the same one
    // later runs send.
    VELKO_TRY(std::string seed, installation_seed_load(folder));
    return control_content_fetch(seed, env.site, env.network);
}

Result<bool> notification_event_record(const ServicesEnvironment& env, const NotificationEventRequest& request) {
    VELKO_TRY(std::string folder, env.maintenance_dir());
    VELKO_TRY(std::string seed, installation_seed_load(folder));
    VELKO_TRY(HttpClient client, notification_event_client_create(env.network));
    VELKO_TRY_VOID(notification_event_send(client, seed, request, kDesktopAppVersion, env.site));
    // Reached only after a successful send; failures have already returned as errors, so this
    // command never answers false.
    return true;
}

Result<std::string> notification_click_url_get(const ServicesEnvironment& env, std::string_view campaign_id,
                                               std::uint32_t revision, std::string_view channel) {
    VELKO_TRY(std::string folder, env.maintenance_dir());
    VELKO_TRY(std::string seed, installation_seed_load(folder));
    // Nothing is sent here: the link is built locally, and bad arguments come back as the
    // builder's error.
    return campaign_click_url_build(seed, campaign_id, revision, channel, env.site);
}

Result<std::string> notification_installation_id_get(const ServicesEnvironment& env) {
    VELKO_TRY(std::string folder, env.maintenance_dir());
    VELKO_TRY(std::string seed, installation_seed_load(folder));
    return installation_test_id_derive(seed);
}

Result<MaintenancePreferences> maintenance_preferences_get(const ServicesEnvironment& env) {
    VELKO_TRY(std::string folder, env.maintenance_dir());
    return maintenance_preferences_load(folder);
}

Result<MaintenancePreferences> maintenance_preferences_set(const ServicesEnvironment& env,
                                                           const MaintenancePreferences& preferences) {
    VELKO_TRY(std::string folder, env.maintenance_dir());
    return maintenance_preferences_store(folder, preferences);
}

Result<bool> product_analytics_event_record(const ServicesEnvironment& env,
                                            const ProductAnalyticsCommandRequest& request) {
    VELKO_TRY(std::string folder, env.maintenance_dir());
    // A missing state gives a fresh seed that this command does not store.
    VELKO_TRY(std::string seed, installation_seed_peek(folder));
    return product_event_enqueue(folder, seed, kDesktopAppVersion, request, env.event_context);
}

}  // namespace velko::services
