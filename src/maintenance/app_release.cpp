#include "maintenance/app_release.h"

namespace velko::maintenance {

Result<AppReleaseEnvelope> parse_app_release_envelope(std::string_view body) {
    return json::parse<AppReleaseEnvelope>(body);
}

bool read_app_release_envelope(json::Reader& in, AppReleaseEnvelope& out) { return json::read(in, out); }

bool read_release_signature(json::Reader& in, ReleaseSignature& out) { return json::read(in, out); }

json::Value app_release_envelope_to_value(const AppReleaseEnvelope& envelope) { return json::to_value(envelope); }

std::string write_app_release_envelope(const AppReleaseEnvelope& envelope) { return json::to_pretty(envelope); }

json::Value app_release_payload_to_value(const AppReleasePayload& payload) { return json::to_value(payload); }

json::Value app_release_artifact_to_value(const AppReleaseArtifact& artifact) { return json::to_value(artifact); }

}  // namespace velko::maintenance
