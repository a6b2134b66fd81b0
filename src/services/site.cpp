#include "services/site.h"

#include <velko/build_settings.h>

namespace velko::services {

MakerSite MakerSite::for_host(std::string_view host) {
    return MakerSite{std::string(host), "https://" + std::string(host)};
}

MakerSite MakerSite::from_build_settings() { return for_host(build::kMakerHost); }

std::string desktop_user_agent() { return "Velko Helmdeck/" + std::string(build::kAppVersion); }

}  // namespace velko::services
