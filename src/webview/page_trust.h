#pragma once
// Who may reach the program: the packed page's own origin, and which addresses the URL opener hands
// to the system.
#include "core/result.h"

#include <string>
#include <string_view>

namespace velko::webview {

// The packed page is served as velko://localhost/...
inline constexpr std::string_view kPageScheme = "velko";
inline constexpr std::string_view kPageHost = "localhost";
inline constexpr std::string_view kPageOrigin = "velko://localhost";

// True when the document address belongs to the packed page's origin, checked on the parsed URL.
bool is_packed_page_address(std::string_view address);

// The normalised URL to hand to the system browser: https on `maker_host` or a subdomain, without
// user name, password or port.
Result<std::string> checked_external_url(std::string_view url, std::string_view maker_host);

}  // namespace velko::webview
