/*
 * Pairs a plain struct with the json_record overload that gives its JSON shape. A
 * default-constructed answer already stands for an install that has not finished: not ok, no
 * slots, nothing written and a downloading status.
 */
#pragma once
// The answer of the firmware install command: every outcome, failures included, is one of these.
#include "core/json.h"

#include <cstdint>
#include <optional>
#include <string>

namespace velko::firmware {

struct FirmwareInstallResponse {
    bool ok = false;
    std::optional<std::string> version;  // the request's latestVersion until the package is verified
    // Slots are numbered 1 and 2 by the verification and the artifact choice, so the default 0
    // names neither.
    std::uint8_t previousSlot = 0;
    std::uint8_t targetSlot = 0;
    std::uint8_t activeSlot = 0;
    bool confirmed = false;
    bool rolledBack = false;
    std::uint64_t bytesWritten = 0;
    std::string crc32 = "0x00000000";
    std::string status = "Firmware indiriliyor.";
    std::optional<std::string> error;
    bool operator==(const FirmwareInstallResponse&) const = default;
};

inline auto json_record(json::For<FirmwareInstallResponse>) {
    using R = FirmwareInstallResponse;
    // A member missing from this list would not reach the JSON, though operator== would still
    // compare it.
    return json::record<R>("FirmwareInstallResponse", json::field("ok", &R::ok), json::field("version", &R::version),
                           json::field("previousSlot", &R::previousSlot), json::field("targetSlot", &R::targetSlot),
                           json::field("activeSlot", &R::activeSlot), json::field("confirmed", &R::confirmed),
                           json::field("rolledBack", &R::rolledBack), json::field("bytesWritten", &R::bytesWritten),
                           json::field("crc32", &R::crc32), json::field("status", &R::status),
                           json::field("error", &R::error));
}

}  // namespace velko::firmware
