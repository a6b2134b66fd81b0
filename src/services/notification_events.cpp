/*
 * Turns a notification event into a single POST and reduces the outcome to success or an error.
 * The event is validated first, then the URL and the install key are derived, and the JSON body is
 * written from a separate payload record. Success depends on the HTTP status alone, because the
 * reply's body is deliberately cut off. The client is created separately and passed in, so its
 * timeout and redirect rule are settled before the send.
 */
#include "services/notification_events.h"

#include "core/json.h"
#include "core/semver.h"
#include "services/endpoints.h"
#include "services/identity.h"
#include "services/one_of.h"

#include <algorithm>
#include <initializer_list>

namespace velko::services {
namespace {

bool event_fields_valid(const NotificationEventRequest& e, std::string_view app_version) {
    // The app version is checked along with the event's own fields, so a version that is not valid
    // semver blocks every event. Matching is exact: "tr" passes and "tr-TR" does not.
    return e.revision != 0 && campaign_id_is_valid(e.campaignId) &&
           one_of(e.eventType, {"in_app_view", "delivered", "eligible"}) &&
           one_of(e.channel, {"kavo_banner", "windows", "in_app"}) && parse_semver(app_version).ok() &&
           one_of(e.language, {"tr", "en", "de", "fr", "es", "it"});
}

}  // namespace

// The body as sent. It differs from the request by adding the install key and app version, and by
// carrying the request's language under the name locale.
struct NotificationEventPayload {
    std::string campaignId;
    std::uint32_t revision = 0;
    std::string installKey;
    std::string eventType;
    std::string channel;
    std::string appVersion;
    std::string locale;
};

inline auto json_record(json::For<NotificationEventPayload>) {
    using R = NotificationEventPayload;
    return json::record<R>("NotificationEventPayload", json::field("campaignId", &R::campaignId),
                           json::field("revision", &R::revision), json::field("installKey", &R::installKey),
                           json::field("eventType", &R::eventType), json::field("channel", &R::channel),
                           json::field("appVersion", &R::appVersion), json::field("locale", &R::locale));
}

Result<NotificationEventRequest> notification_event_request_read(const json::Value& value) {
    return json::from_value<NotificationEventRequest>(value);
}

std::string notification_event_payload_write(const NotificationEventRequest& event, std::string_view install_key,
                                             std::string_view app_version) {
    // The values are matched to the members by position. Six of the seven are strings, so swapping
    // two of them would still compile and send wrong data; keep this order equal to the struct's.
    NotificationEventPayload payload{event.campaignId, event.revision,  std::string(install_key),
                                     event.eventType,  event.channel,   std::string(app_version),
                                     event.language};
    return json::to_compact(payload);
}

Result<void> notification_event_send(const HttpClient& client, std::string_view seed,
                                     const NotificationEventRequest& event, std::string_view app_version,
                                     const MakerSite& site) {
    // Must precede the key derivation, which takes the id and revision unchecked.
    if (!event_fields_valid(event, app_version)) return make_error("bildirim ölçüm alanları geçersiz");
    VELKO_TRY(Url url, events_url_build(site));
    HttpRequest request;
    request.method = "POST";
    request.url = std::move(url);
    request.headers.push_back({"Content-Type", "application/json"});
    // The key uses the same id and revision as the payload. The same installation therefore sends
    // one steady key per campaign revision and a different one after the revision changes.
    request.body = notification_event_payload_write(
        event, campaign_install_key_derive(seed, event.campaignId, event.revision), app_version);
    // The answer's body is never read: a zero cap ends the transfer at its first byte, after the
    // status is known.
    request.body_cap = 0;
    auto response = client.send(request);
    if (!response) {
        const HttpError& error = response.error();
        // With a zero cap, an ordinary reply that has a body ends up here as a transfer error. If
        // a 200 arrives with a 50-byte body, the head is present and successful, so the event
        // counts as posted. Any other failure after a successful head is treated the same way.
        if (error.head) {
            if (!error.head->success())
                return make_error("bildirim ölçüm endpoint HTTP durumu: " + error.head->status_text());
            return {};
        }
        // Without a head no status was received, so it is unknown whether the service saw the
        // event.
        return error.with_context("bildirim ölçümü gönderilemedi");
    }
    // Reached when the transfer ended without an error, such as a reply with no body; the status
    // still decides.
    if (!response->head.success())
        return make_error("bildirim ölçüm endpoint HTTP durumu: " + response->head.status_text());
    return {};
}

Result<HttpClient> notification_event_client_create(const NetworkConfig& network) {
    HttpClientOptions options;
    options.user_agent = desktop_user_agent();
    options.timeout = std::chrono::seconds(10);
    // Refusing every redirect keeps the event from being sent on to another URL.
    options.redirect_policy = [](const Url&, const std::vector<std::string>&) { return RedirectDecision::stop; };
    options.network = network;
    auto client = HttpClient::create(std::move(options));
    if (!client) return Error::with_cause("bildirim ölçüm istemcisi oluşturulamadı", client.message());
    return client;
}

}  // namespace velko::services
