/*
 * Assembles the configuration from the build settings and the packed page. The maker's host is the
 * common source: it yields the identifier, which also names the storage folder, and the origins
 * the page's policy allows. A page with the wrong number of script hashes or an unknown data
 * folder makes the whole build fail, so no partial configuration is returned.
 */
#include "shell/app_config.h"

#include "services/site.h"
#include "shell/window_icon.h"

#include "velko/build_settings.h"

namespace velko::shell {

webview::WindowDeclaration main_window_declaration() {
    webview::WindowDeclaration window;
    window.label = std::string(kMainLabel);
    window.page = "index.html";
    window.title = std::string(kProductName);
    window.width = 1280;
    window.height = 720;
    // The minimum is 68 steps of 16 x 9 (16 * 68 = 1088, 9 * 68 = 612), the same as kMinSteps in
    // aspect.h; the two must change together.
    window.min_width = 1088;
    window.min_height = 612;
    window.resizable = true;
    window.maximizable = true;
    // The window starts hidden and has to be shown explicitly. Without system decorations, the
    // title bar and its buttons are the page's own.
    window.visible = false;
    window.decorations = false;
    window.center = true;
    window.focus = true;
    window.background = webview::Colour{0x05, 0x05, 0x06};  // the splash's, so the start shows no flash
    return window;
}

std::vector<webview::PolicyDirective> security_policy(std::string_view maker_host) {
    // The host is listed beside its wildcard because "*." matches subdomains but not the bare
    // host. base-uri, form-action and frame-ancestors do not fall back to default-src, so leaving
    // one out would lift that restriction.
    const std::string host(maker_host);
    // The bridge talks over WebKit's script messages, not over a network origin, so connect-src
    // needs no origin of its own for it.
    return {
        {"default-src", {"'self'", "customprotocol:", "asset:"}},
        {"connect-src", {"'self'", "https://" + host, "https://*." + host}},
        {"img-src", {"'self'", "asset:", "data:", "https://" + host, "https://*." + host}},
        {"style-src", {"'self'", "'unsafe-inline'"}},
        {"font-src", {"'self'", "data:"}},
        {"script-src", {"'self'"}},
        {"object-src", {"'none'"}},
        {"base-uri", {"'none'"}},
        {"form-action", {"'none'"}},
        {"frame-ancestors", {"'none'"}},
    };
}

// The identifier is part of the path, so a changed maker host also moves the folder, and the page
// starts without its earlier storage.
Result<std::filesystem::path> web_view_data_dir(const platform::Environment& environment, std::string_view identifier) {
    auto data = environment.base_folder(platform::BaseFolder::data);
    if (!data) return Error("kullanıcının ev klasörü bilinmiyor");
    return *data / identifier / "webview";
}

Result<AppConfiguration> build_app_configuration(const webview::PackedPage& page) {
    // The count must be exact: adding or removing a script in the page needs a change here too.
    if (page.script_hashes.size() != 3) return Error("paketlenmiş sayfanın betik özetleri eksik");
    AppConfiguration config;
    config.product_name = std::string(kProductName);
    config.version = std::string(build::kAppVersion);
    config.identifier = services::application_identifier(build::kMakerHost);
    config.settings.identifier = config.identifier;
    config.settings.maker_host = std::string(build::kMakerHost);
    config.settings.windows = {main_window_declaration()};
    config.settings.policy = security_policy(build::kMakerHost);
    // Keeps a pointer, so the page must outlive the configuration.
    config.settings.page = &page;
    const WindowIcon icon = default_window_icon();
    config.settings.window_icon = {kWindowIconSize, kWindowIconSize, {icon.begin(), icon.end()}};
    // Local storage survives restarts here.
    VELKO_TRY(config.settings.data_dir, web_view_data_dir(platform::system_environment(), config.identifier));
    return config;
}

}  // namespace velko::shell
