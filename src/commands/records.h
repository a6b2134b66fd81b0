#pragma once
// Argument and answer records of the commands whose readers live in the dispatcher. The records of
// the content, notification, preference and analytics commands are the services' own
// (services/notification_events.h, services/analytics_record.h, services/preferences.h).
#include "core/json.h"

#include <cstdint>
#include <optional>
#include <string>

namespace velko::commands {

// Argument `request` of `zarn_install_firmware_update`; keys outside the list are ignored.
struct FirmwareInstallRequest {
    std::string packageUrl;
    std::optional<std::string> sha256;
    std::optional<std::string> latestVersion;
    bool operator==(const FirmwareInstallRequest&) const = default;
};

inline auto json_record(json::For<FirmwareInstallRequest>) {
    using R = FirmwareInstallRequest;
    return json::record<R>("FirmwareInstallRequest", json::field("packageUrl", &R::packageUrl),
                           json::field("sha256", &R::sha256), json::field("latestVersion", &R::latestVersion))
        .allow_unknown();
}

// Argument `request` of `kavo_api_request`; keys outside the list are ignored.
struct KavoApiRequest {
    std::string method;
    std::string path;
    std::optional<std::string> token;
    std::optional<json::Value> body;  // missing or null: none
    bool operator==(const KavoApiRequest&) const = default;
};

inline auto json_record(json::For<KavoApiRequest>) {
    using R = KavoApiRequest;
    return json::record<R>("KavoApiRequest", json::field("method", &R::method), json::field("path", &R::path),
                           json::field("token", &R::token), json::field("body", &R::body))
        .allow_unknown();
}

struct KavoApiResponse {
    std::uint16_t status = 0;
    bool ok = false;
    json::Value body;
};

inline auto json_record(json::For<KavoApiResponse>) {
    using R = KavoApiResponse;
    return json::record<R>("KavoApiResponse", json::field("status", &R::status), json::field("ok", &R::ok),
                           json::field("body", &R::body));
}

}  // namespace velko::commands
