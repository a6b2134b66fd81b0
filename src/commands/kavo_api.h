#pragma once
// The account-service pass-through: one page request, checked, sent below the account API base on
// the maker's host, answered with the reply's status and body whatever the status.
//
// Beyond the plain pass-through: redirects are followed only to https on the maker's host or a
// subdomain (at most ten), a POST is never redirected to another host (its body would go along),
// CR, LF and NUL are refused in the token and the path, and the reply is decoded with the JSON
// reader's nesting cap, so a body nested deeper comes back as `raw` text.
#include "commands/environment.h"
#include "commands/records.h"
#include "core/result.h"

#include <string_view>

namespace velko::commands {

inline constexpr std::string_view kKavoApiBasePath = "/wp-json/velko-kavo/v1";

Result<KavoApiResponse> kavo_api_forward(const CommandEnvironment& env, const KavoApiRequest& request);

// The reply body as the page gets it: lossy UTF-8; blank gives {}; JSON with object keys sorted by
// bytes; anything else {"raw": text}.
json::Value kavo_reply_body(std::string_view bytes);

}  // namespace velko::commands
