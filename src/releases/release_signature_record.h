#pragma once
// The signature block of a signed release document, the same in app and firmware releases: an
// Ed25519 signature over the payload's canonical JSON (RFC 8785), filed under the signing key's id.
#include "core/json.h"

#include <string>

namespace velko::releases {

struct ReleaseSignature {
    std::string algorithm;
    std::string keyId;
    std::string canonicalization;
    std::string value;
    bool operator==(const ReleaseSignature&) const = default;
};

inline auto json_record(json::For<ReleaseSignature>) {
    using R = ReleaseSignature;
    return json::record<R>("ReleaseSignature", json::field("algorithm", &R::algorithm),
                           json::field("keyId", &R::keyId), json::field("canonicalization", &R::canonicalization),
                           json::field("value", &R::value));
}

}  // namespace velko::releases
