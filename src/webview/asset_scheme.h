#pragma once
// Serving the packed page: path lookup with its fallbacks, decoding, content types and the security
// policy sent with every HTML document. Pure functions; the WebKit scheme handler only moves bytes.
#include "core/result.h"
#include "webview/packed_assets.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velko::webview {

// One directive of the configured policy, sources in configured order.
struct PolicyDirective {
    std::string name;
    std::vector<std::string> sources;
};

// The table entry for a request path: the path itself, then path + ".html", path + "/index.html",
// then "/index.html". Null only when even "/index.html" is absent.
const PackedAsset* resolve_asset(const PackedPage& page, std::string_view request_path);

Result<std::string> decode_asset(const PackedAsset& asset);

std::string_view content_type_for(std::string_view key);

// The header value for an HTML document: script-src gains 'self' when missing and the hashes.
std::string policy_header(std::span<const PolicyDirective> policy, std::span<const std::string_view> script_hashes);

// Percent-decoding of a request path; an invalid escape is kept as written.
std::string percent_decode(std::string_view text);

}  // namespace velko::webview
