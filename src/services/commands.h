#pragma once
// The bodies of the desktop program's content, notification, preference and analytics commands.
// The dispatcher reads the arguments, runs these and turns the results into the page's answer.
#include "core/http.h"
#include "core/result.h"
#include "services/analytics_record.h"
#include "services/content.h"
#include "services/notification_events.h"
#include "services/preferences.h"
#include "services/site.h"

#include <velko/build_settings.h>

#include <functional>
#include <string>
#include <string_view>

namespace velko::services {

// What the bodies reach outside themselves. Production takes the build settings, the real network
// and the user's maintenance folder; tests substitute each.
struct ServicesEnvironment {
    MakerSite site;
    NetworkConfig network = NetworkConfig::production();
    std::function<Result<std::string>()> maintenance_dir;
    ProductEventContextSource event_context = product_event_context_now;

    static ServicesEnvironment production();
};

// The version events and User-Agents carry.
inline constexpr std::string_view kDesktopAppVersion = build::kAppVersion;

// Task: the accepted content document.
Result<ControlContentResponse> control_content_get(const ServicesEnvironment& env);
// Task: true once the event was posted.
Result<bool> notification_event_record(const ServicesEnvironment& env, const NotificationEventRequest& request);
// The tracked click link.
Result<std::string> notification_click_url_get(const ServicesEnvironment& env, std::string_view campaign_id,
                                               std::uint32_t revision, std::string_view channel);
// The 20-character installation test id.
Result<std::string> notification_installation_id_get(const ServicesEnvironment& env);
Result<MaintenancePreferences> maintenance_preferences_get(const ServicesEnvironment& env);
Result<MaintenancePreferences> maintenance_preferences_set(const ServicesEnvironment& env,
                                                           const MaintenancePreferences& preferences);
// True: queued; false: analytics off or the queue full.
Result<bool> product_analytics_event_record(const ServicesEnvironment& env,
                                            const ProductAnalyticsCommandRequest& request);

}  // namespace velko::services
