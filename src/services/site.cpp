/*
 * Derives the maker's domain and origin, the user agent and the application id from host and
 * version texts, with the build settings as the source for production.
 */
#include "services/site.h"

#include <velko/build_settings.h>

namespace velko::services {

MakerSite MakerSite::for_host(std::string_view host) {
    return MakerSite{std::string(host), "https://" + std::string(host)};
}

MakerSite MakerSite::from_build_settings() { return for_host(build::kMakerHost); }

std::string desktop_user_agent() { return "Velko Helmdeck/" + std::string(build::kAppVersion); }

std::string application_identifier(std::string_view maker_host) {
    std::string reversed;
    std::string_view rest = maker_host;
    // Takes labels from the right end: "a.b.c" gives "c", then "c.b", then "c.b.a". A rest without
    // a dot is the last label, and emptying it ends the loop.
    while (!rest.empty()) {
        size_t dot = rest.rfind('.');
        std::string_view label = dot == std::string_view::npos ? rest : rest.substr(dot + 1);
        if (!reversed.empty()) reversed += '.';
        reversed += label;
        rest = dot == std::string_view::npos ? std::string_view() : rest.substr(0, dot);
    }
    return reversed + ".velkohelmdeck.shell";
}

}  // namespace velko::services
