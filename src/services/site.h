#pragma once
// Where the maker's control service lives. Production takes both values from the build settings;
// tests hand in their own domain so that the same code runs against the local test service.
#include <string>
#include <string_view>

namespace velko::services {

struct MakerSite {
    std::string domain;  // allowed domain, lower case; its subdomains are allowed too
    std::string origin;  // "https://" and a host inside `domain`

    static MakerSite from_build_settings();
    static MakerSite for_host(std::string_view host);  // origin https://<host>, domain <host>
};

// "Velko Helmdeck/1.2.25"
std::string desktop_user_agent();

// The desktop program's application id, which the agent's notifications are shown under too: the
// maker's host written in reverse order plus ".velkohelmdeck.shell".
std::string application_identifier(std::string_view maker_host);

}  // namespace velko::services
