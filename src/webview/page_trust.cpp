/*
 * Judges addresses by their parsed parts rather than by text prefixes, for the page's origin and
 * for outside links.
 */
#include "webview/page_trust.h"

#include "core/url.h"

namespace velko::webview {

bool is_packed_page_address(std::string_view address) {
    auto url = parse_url(address);
    if (!url) return false;
    return url->scheme == kPageScheme && url->host == kPageHost && !url->has_credentials() && !url->port;
}

Result<std::string> checked_external_url(std::string_view url, std::string_view maker_host) {
    auto parsed = parse_url(url);
    if (!parsed || !is_https_on_host(*parsed, maker_host) || parsed->has_credentials() || parsed->port) {
        return Error("Bu adres açılamaz");
    }
    return parsed->serialize();
}

}  // namespace velko::webview
