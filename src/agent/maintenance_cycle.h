#pragma once
// One maintenance cycle: under the maintenance mutex, the app-update step, then the notification and
// analytics steps on the freshly loaded state, then one save of the state and a report.
//
// The steps are passed in, so every failure of every step can be injected. The cycle is written
// over the two step reports' types; it needs of them only what it merges into the state
// (`shown` with `id` and `revision`, and `status` of the notification report) and their JSON form.
#include "core/json.h"
#include "core/result.h"
#include "core/semver.h"
#include "maintenance/app_update_check.h"
#include "maintenance/maintenance_state.h"

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace velko::agent {

inline constexpr std::size_t kShownNotificationsLimit = 128;

using ShownNotificationMap = std::map<std::string, std::uint32_t>;

// A notification step's outcome: its report, or its error together with the toasts it showed
// before failing. Those are on screen already, so they are recorded all the same.
template <class NotificationReport>
struct NotificationOutcome {
    // From whatever makes the result: a report, an error or the result itself.
    template <class From>
        requires std::constructible_from<Result<NotificationReport>, From>
    NotificationOutcome(From&& from) : report(std::forward<From>(from)) {}
    Result<NotificationReport> report;
    decltype(NotificationReport::shown) shown_before_error{};
};

template <class NotificationReport, class AnalyticsReport>
struct CycleSteps {
    std::function<Result<maintenance::MaintenanceMutexGuard>()> acquire_mutex;
    // Loads and, on its own success paths, saves state.json itself.
    std::function<Result<maintenance::AppUpdateCheckResult>(const std::filesystem::path&, const SemVer&)>
        check_app_update;
    std::function<Result<maintenance::StateEdit>(const std::filesystem::path&)> load_state;
    std::function<NotificationOutcome<NotificationReport>(const std::filesystem::path&, const std::string& rollout_seed,
                                                          const SemVer&, const ShownNotificationMap&)>
        notifications;
    std::function<Result<AnalyticsReport>(const std::filesystem::path&, const SemVer&)> analytics;
    std::function<std::uint64_t()> now;
    // Writes the members the cycle changed in the loaded copy.
    std::function<Result<void>(const std::filesystem::path&, maintenance::StateEdit&)> save_state;
};

// For each step exactly one of its value and its error is set.
template <class NotificationReport, class AnalyticsReport>
struct CycleReport {
    std::string status;  // "ok" or "partial-success"
    std::optional<maintenance::AppUpdateCheckResult> appUpdate;
    std::optional<std::string> appUpdateError;
    std::optional<NotificationReport> notifications;
    std::optional<std::string> notificationError;
    std::optional<AnalyticsReport> analytics;
    std::optional<std::string> analyticsError;
};

// Merges the toasts of one cycle, then drops the smallest ids until the limit holds. An entry added
// in this cycle is never the one dropped: it would be shown again by the next cycle, and so on.
template <class Shown>
void merge_shown_notifications(ShownNotificationMap& map, const Shown& shown) {
    for (const auto& entry : shown) map[entry.id] = entry.revision;
    auto it = map.begin();
    while (map.size() > kShownNotificationsLimit && it != map.end()) {
        const bool added = std::any_of(shown.begin(), shown.end(), [&](const auto& entry) { return entry.id == it->first; });
        it = added ? std::next(it) : map.erase(it);
    }
}

template <class N, class A>
Result<CycleReport<N, A>> run_maintenance_cycle(const std::filesystem::path& state_dir, const SemVer& current_version,
                                                const CycleSteps<N, A>& steps) {
    // Held until the function returns, on every path.
    VELKO_TRY(auto guard, steps.acquire_mutex());
    (void)guard;

    auto app_update = steps.check_app_update(state_dir, current_version);
    VELKO_TRY(maintenance::StateEdit edit, steps.load_state(state_dir));
    maintenance::MaintenanceState& state = edit.state;
    if (!app_update.ok()) {
        state.lastCheckUnix = steps.now();
        state.lastResult = "app-check-failed";
    }

    auto outcome = steps.notifications(state_dir, state.rolloutSeed, current_version, state.shownNotifications);
    auto& notifications = outcome.report;
    auto analytics = steps.analytics(state_dir, current_version);

    state.lastNotificationCheckUnix = steps.now();
    if (notifications.ok()) {
        state.lastNotificationResult = notifications->status;
        merge_shown_notifications(state.shownNotifications, notifications->shown);
    } else {
        state.lastNotificationResult = "notification-check-failed";
        // Recorded without cutting the map: only a step that succeeds trims what earlier cycles kept.
        for (const auto& entry : outcome.shown_before_error) state.shownNotifications[entry.id] = entry.revision;
    }
    VELKO_TRY_VOID(steps.save_state(state_dir, edit));

    if (!app_update.ok() && !notifications.ok() && !analytics.ok())
        return Error("app update, bildirim ve ürün analitiği kontrolleri başarısız: " + app_update.message() + "; " +
                     notifications.message() + "; " + analytics.message());

    CycleReport<N, A> report;
    report.status = app_update.ok() && notifications.ok() && analytics.ok() ? "ok" : "partial-success";
    if (app_update.ok()) report.appUpdate = std::move(app_update).value();
    else report.appUpdateError = app_update.message();
    if (notifications.ok()) report.notifications = std::move(notifications).value();
    else report.notificationError = notifications.message();
    if (analytics.ok()) report.analytics = std::move(analytics).value();
    else report.analyticsError = analytics.message();
    return report;
}

namespace detail {
template <class T>
json::Value optional_to_value(const std::optional<T>& value) {
    if (!value) return json::Value(nullptr);
    if constexpr (std::is_same_v<T, std::string>) return json::Value(*value);
    else return json::to_value(*value);
}
}  // namespace detail

// Every key in report order, null for the side of a step that is not set.
template <class N, class A>
json::Value cycle_report_to_value(const CycleReport<N, A>& report) {
    return json::Value::object()
        .add("status", report.status)
        .add("appUpdate", detail::optional_to_value(report.appUpdate))
        .add("appUpdateError", detail::optional_to_value(report.appUpdateError))
        .add("notifications", detail::optional_to_value(report.notifications))
        .add("notificationError", detail::optional_to_value(report.notificationError))
        .add("analytics", detail::optional_to_value(report.analytics))
        .add("analyticsError", detail::optional_to_value(report.analyticsError));
}

}  // namespace velko::agent
