/*
 * Turns the content document of the configured site into toasts and into the report that the cycle
 * merges into its state. run_notification_step loads the preferences, stops early when all are
 * off, and uses one HTTP client for both the content request and the event requests. An
 * announcement passes the category, eligibility and already-shown checks in that order before a
 * toast is tried. The shown map is only read here; new entries travel back in the outcome, also
 * when a later toast fails.
 */
#include "agent/notification_step.h"

#include "agent/content_step.h"
#include "services/endpoints.h"
#include "services/notification_events.h"

#include <velko/build_settings.h>

namespace velko::agent {
namespace {

using services::MaintenancePreferences;

// The agent's own version, whatever desktop version the cycle was given.
const std::string kAgentVersion(build::kAppVersion);

// The message depends on how far the exchange got: without a head the content counts as not
// fetched, and the kind of failure matters only under a success status. A 404 whose body was also
// too large is therefore reported as the 404.
Error transfer_error(const HttpError& error) {
    if (!error.head) return error.with_context("bildirim içeriği alınamadı");
    // A refused status outranks whatever went wrong with its body.
    if (!error.head->success()) return make_error("bildirim içerik endpoint HTTP durumu: " + error.head->status_text());
    switch (error.kind) {
        case HttpErrorKind::declared_too_large: return make_error("bildirim içerik cevabı çok büyük");
        case HttpErrorKind::body_too_large: return make_error("bildirim içerik cevabı boyut sınırını aştı");
        default: return error.with_context("bildirim içerik cevabı okunamadı");
    }
}

Result<services::ContentResponse> fetch_content(const HttpClient& client, std::string_view seed,
                                                const services::MakerSite& site) {
    VELKO_TRY(Url url, services::content_url_build(seed, site));
    HttpRequest request;
    request.url = std::move(url);
    request.body_cap = services::kContentBodyCap;
    auto response = client.send(request);
    if (!response) return transfer_error(response.error());
    // A refused status with a complete body ends here; one whose body failed as well has already
    // gone through transfer_error, with the same wording.
    if (!response->head.success())
        return make_error("bildirim içerik endpoint HTTP durumu: " + response->head.status_text());
    // The decoded document is not ready for use yet: run_notification_step passes it to
    // validate_content_response before it reads an announcement.
    auto document = services::decode_content_response<services::AgentContentNames>(response->body);
    if (!document) return Error::with_cause("bildirim içerik cevabı geçersiz", document.message());
    return document;
}

// The two events of one campaign carry the same id, revision, channel and language and differ only
// in their type, "eligible" or "delivered".
void report_event(const NotificationContext& context, const HttpClient& client, std::string_view seed,
                  const services::Campaign& campaign, std::string_view type, const MaintenancePreferences& preferences) {
    services::NotificationEventRequest event{campaign.id, campaign.revision, std::string(type),
                                             std::string(kNotificationChannel), preferences.language};
    // A lost event changes nothing about what is shown.
    (void)services::notification_event_send(client, seed, event, kAgentVersion, context.site);
}

// A stored revision covers itself and the lower ones: with 3 stored, revisions 2 and 3 count as
// shown, while 4 gets a new toast.
bool shown_before(const std::map<std::string, std::uint32_t>& shown, const services::Campaign& campaign) {
    auto it = shown.find(campaign.id);
    return it != shown.end() && it->second >= campaign.revision;
}

}  // namespace

// Only the site comes from the build settings; the other members keep the defaults of the struct.
NotificationContext NotificationContext::for_this_build() {
    NotificationContext context;
    context.site = services::MakerSite::from_build_settings();
    return context;
}

RedirectDecision notification_redirect_policy(const Url& target, const std::vector<std::string>& requested,
                                              const services::MakerSite& site) {
    // With two URLs requested the target is still examined; with three it is refused without being
    // parsed.
    if (requested.size() > 2) return RedirectDecision::stop;
    return services::notification_url_parse(target.serialize(), site) ? RedirectDecision::follow
                                                                       : RedirectDecision::stop;
}

// An announcement without a category is treated as product news. A category not listed here is
// refused, so a new one stays unseen until it is mapped to a preference.
bool category_allowed(const MaintenancePreferences& preferences, const std::optional<std::string>& category) {
    if (!category || *category == "product_news") return preferences.campaignNotifications;
    if (*category == "survey") return preferences.surveyNotifications;
    if (*category == "service") return preferences.errorNotifications;
    if (*category == "firmware" || *category == "app_update") return preferences.updateNotifications;
    return false;
}

NotificationOutcome<NotificationReport> run_notification_step(const NotificationContext& context,
                                                 const std::filesystem::path& state_dir, std::string_view rollout_seed,
                                                 const SemVer& current_version,
                                                 const std::map<std::string, std::uint32_t>& shown_notifications) {
    VELKO_TRY(MaintenancePreferences preferences, services::maintenance_preferences_load(state_dir.string()));
    // With all four switches off category_allowed would refuse every category, so the step
    // succeeds without any request and leaves `checked` false.
    if (!preferences.updateNotifications && !preferences.errorNotifications && !preferences.campaignNotifications &&
        !preferences.surveyNotifications)
        return NotificationReport{false, {}, "notifications-disabled"};

    HttpClientOptions options;
    options.user_agent = "Velko Maintenance Agent/" + kAgentVersion;
    options.timeout = context.timeout;
    // The site is captured by value, so the policy kept in the client's options does not refer
    // back to the context.
    options.redirect_policy = [site = context.site](const Url& target, const std::vector<std::string>& requested) {
        return notification_redirect_policy(target, requested, site);
    };
    options.network = context.network;
    auto client = HttpClient::create(std::move(options));
    if (!client) return Error::with_cause("bildirim HTTP istemcisi oluşturulamadı", client.message());

    VELKO_TRY(services::ContentResponse document, fetch_content(*client, rollout_seed, context.site));
    // Has to come before the loop: a document that breaks the rules then causes no event and no
    // toast.
    VELKO_TRY_VOID(validate_content_response(document, context.site, *context.clock));

    NotificationReport report{true, {}, ""};
    for (const auto& campaign : document.announcements) {
        // Counts the toasts of this run, not the announcements examined. After the third, the
        // remaining announcements get neither an event nor a toast in this run.
        if (report.shown.size() >= kToastsPerStep) break;
        if (!category_allowed(preferences, campaign.category)) continue;
        VELKO_TRY(bool eligible, campaign_is_eligible(campaign, current_version, rollout_seed, *context.clock));
        if (!eligible) continue;
        // Sent before the shown check, so an announcement from an earlier cycle is reported as
        // eligible again although it gets no second toast.
        report_event(context, *client, rollout_seed, campaign, "eligible", preferences);
        if (shown_before(shown_notifications, campaign)) continue;

        const services::LocalizedCopy* copy = pick_campaign_locale(campaign, preferences.language);
        if (!copy) continue;  // a checked announcement always has a locale
        std::optional<std::string> click_url;
        // The action URL only decides whether the toast gets a click URL; the one passed on is
        // built from the campaign's id and revision.
        if (campaign.actionUrl) {
            VELKO_TRY(std::string url, services::campaign_click_url_build(rollout_seed, campaign.id, campaign.revision,
                                                                          kNotificationChannel, context.site));
            click_url = std::move(url);
        }
        // A failed toast ends the step with an error. If the third one fails, the two entries
        // before it move into the outcome, and the cycle records them in its failure branch.
        if (auto shown = show_campaign_toast(context.toasts, campaign, *copy, click_url); !shown) {
            NotificationOutcome<NotificationReport> failed(shown.error());
            failed.shown_before_error = std::move(report.shown);
            return failed;
        }
        // Reached only once the toast call succeeded, so a failed toast is neither reported as
        // delivered nor counted towards the limit.
        report_event(context, *client, rollout_seed, campaign, "delivered", preferences);
        report.shown.push_back({campaign.id, campaign.revision});
    }
    // Empty also covers a document whose announcements were all filtered out or shown before.
    report.status = report.shown.empty() ? "no-new-notifications" : "notifications-shown";
    return report;
}

}  // namespace velko::agent
