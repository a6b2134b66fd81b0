#pragma once
// Notification events: one POST per event to the control service's events endpoint, telling it a
// campaign became eligible, was delivered or was viewed in the app. No preference gates it and
// nothing is stored or retried.
#include "core/http.h"
#include "core/json.h"
#include "core/result.h"
#include "services/site.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace velko::services {

struct NotificationEventRequest {
    std::string campaignId;
    std::uint32_t revision = 0;
    std::string eventType;
    std::string channel;
    std::string language;
    bool operator==(const NotificationEventRequest&) const = default;
};

inline auto json_record(json::For<NotificationEventRequest>) {
    using R = NotificationEventRequest;
    return json::record<R>("NotificationEventRequest", json::field("campaignId", &R::campaignId),
                           json::field("revision", &R::revision), json::field("eventType", &R::eventType),
                           json::field("channel", &R::channel), json::field("language", &R::language));
}

// The command argument `request`; the error is the reader's description.
Result<NotificationEventRequest> notification_event_request_read(const json::Value& value);

// The compact JSON body, keys in their fixed order.
std::string notification_event_payload_write(const NotificationEventRequest& event, std::string_view install_key,
                                             std::string_view app_version);

// Checks the event, derives the install key and posts once through `client`, whose options set the
// User-Agent, timeout and redirect rule.
Result<void> notification_event_send(const HttpClient& client, std::string_view seed,
                                     const NotificationEventRequest& event, std::string_view app_version,
                                     const MakerSite& site);

// The desktop client: "Velko Helmdeck/1.2.25", 10 s, no redirect followed.
Result<HttpClient> notification_event_client_create(const NetworkConfig& network);

}  // namespace velko::services
