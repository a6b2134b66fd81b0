#pragma once
// The account-service pass-through: one page request, checked, sent below the account API base on
// the maker's host, answered with the reply's status and body whatever the status.
//
// Beyond the plain pass-through: redirects are followed only to https on the maker's host or a
// subdomain (at most ten), a POST is never redirected to another host (its body would go along),
// CR, LF and NUL are refused in the token and the path, the reply is decoded with the JSON
// reader's nesting cap, so a body nested deeper comes back as `raw` text, and the reply body has a
// cap, so a broken server cannot make the program hold more than that.
#include "commands/environment.h"
#include "commands/records.h"
#include "core/result.h"

#include <cstdint>
#include <string_view>

namespace velko::commands {

inline constexpr std::string_view kKavoApiBasePath = "/wp-json/velko-kavo/v1";
// Far above any profile or device list the account service answers.
inline constexpr std::uint64_t kKavoReplyBodyCap = 1048576;

Result<KavoApiResponse> kavo_api_forward(const CommandEnvironment& env, const KavoApiRequest& request);

// The reply body as the page gets it: lossy UTF-8; blank gives {}; JSON with object keys sorted by
// bytes; anything else {"raw": text}.
json::Value kavo_reply_body(std::string_view bytes);

}  // namespace velko::commands
