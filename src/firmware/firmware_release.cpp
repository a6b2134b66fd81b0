/*
 * Parsing a response body and rebuilding the signed payload object both follow the json_record
 * field lists in the header.
 */
#include "firmware/firmware_release.h"

namespace velko::firmware {

Result<FirmwareReleaseEnvelope> read_firmware_release_envelope(std::string_view body) {
    return json::parse<FirmwareReleaseEnvelope>(body);
}

json::Value firmware_release_payload_to_json(const FirmwareReleasePayload& payload) {
    return json::to_value(payload);
}

}  // namespace velko::firmware
