#pragma once
// The fixed configuration the program is built with: identity, the one window, the page's security
// policy and the packed page. Built once at start on the context thread and read-only afterwards.
#include "core/result.h"
#include "platform/environment.h"
#include "webview/webview.h"

#include <string>

namespace velko::shell {

inline constexpr std::string_view kProductName = "Velko Helmdeck";
inline constexpr std::string_view kMainLabel = "main";
inline constexpr std::string_view kCloseEvent = "axis-safe-close-requested";

struct AppConfiguration {
    std::string product_name;
    std::string version;
    std::string identifier;  // the maker's domain reversed, then the product and a suffix
    webview::AppSettings settings;
};

webview::WindowDeclaration main_window_declaration();
std::vector<webview::PolicyDirective> security_policy(std::string_view maker_host);
// Where the web view keeps the page's storage: <the user's data folder>/<identifier>/webview;
// "kullanıcının ev klasörü bilinmiyor" when no data folder can be found.
Result<std::filesystem::path> web_view_data_dir(const platform::Environment& environment, std::string_view identifier);
Result<AppConfiguration> build_app_configuration(const webview::PackedPage& page);

}  // namespace velko::shell
