/*
 * Passes the app-release records to the JSON library, which reads and writes them through their
 * json_record descriptions.
 */
#include "maintenance/app_release.h"

namespace velko::maintenance {

Result<AppReleaseEnvelope> parse_app_release_envelope(std::string_view body) {
    return json::parse<AppReleaseEnvelope>(body);
}

json::Value app_release_payload_to_value(const AppReleasePayload& payload) { return json::to_value(payload); }

}  // namespace velko::maintenance
