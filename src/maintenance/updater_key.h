#pragma once
#include <string_view>

namespace velko::maintenance {

// Base64 of the updater's minisign public-key file, a setting of the build.
// Empty in a build without the maker's key: every artifact then fails verification.
std::string_view updater_public_key_base64();

}  // namespace velko::maintenance
