#pragma once
// The cycle's notification step: read the preferences, fetch the content document, check it by
// the agent's rules, report "eligible" for every announcement the preferences and campaign rules
// allow, show at most three new ones as toasts and report "delivered" for each. The state is the
// cycle's: the report's `shown` list is what it merges into shownNotifications.
#include "agent/maintenance_cycle.h"
#include "agent/toast.h"
#include "core/http.h"
#include "core/json.h"
#include "core/result.h"
#include "core/semver.h"
#include "core/url.h"
#include "platform/clock.h"
#include "services/content.h"
#include "services/preferences.h"
#include "services/site.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace velko::agent {

inline constexpr std::size_t kToastsPerStep = 3;
inline constexpr std::string_view kNotificationChannel = "windows";

struct ShownNotification {
    std::string id;
    std::uint32_t revision = 0;
    bool operator==(const ShownNotification&) const = default;
};

struct NotificationReport {
    bool checked = false;
    std::vector<ShownNotification> shown;
    std::string status;  // "notifications-disabled", "notifications-shown" or "no-new-notifications"
    bool operator==(const NotificationReport&) const = default;
};

inline auto json_record(json::For<ShownNotification>) {
    using R = ShownNotification;
    return json::record<R>("ShownNotification", json::field("id", &R::id), json::field("revision", &R::revision));
}

inline auto json_record(json::For<NotificationReport>) {
    using R = NotificationReport;
    return json::record<R>("NotificationReport", json::field("checked", &R::checked), json::field("shown", &R::shown),
                           json::field("status", &R::status));
}

// What the step reaches beyond its arguments; the defaults are this build's.
struct NotificationContext {
    NetworkConfig network = NetworkConfig::production();
    services::MakerSite site;
    const platform::Clock* clock = &platform::system_clock();
    ToastTarget toasts;
    std::chrono::milliseconds timeout{20000};

    static NotificationContext for_this_build();
};

// Follows while at most two URLs were requested and the target passes notification_url_parse.
RedirectDecision notification_redirect_policy(const Url& target, const std::vector<std::string>& requested,
                                              const services::MakerSite& site);

// The preference that governs an announcement of this category.
bool category_allowed(const services::MaintenancePreferences& preferences, const std::optional<std::string>& category);

// On a failed toast the outcome keeps the toasts shown before it.
NotificationOutcome<NotificationReport> run_notification_step(const NotificationContext& context,
                                                 const std::filesystem::path& state_dir, std::string_view rollout_seed,
                                                 const SemVer& current_version,
                                                 const std::map<std::string, std::uint32_t>& shown_notifications);

}  // namespace velko::agent
