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

}  // namespace velko::services
