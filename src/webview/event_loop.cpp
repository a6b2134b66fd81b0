// The application: the web context with the packed page's scheme, the windows, and the GTK main
// loop with the posting of work onto it.
#include "webview/data_folders.h"
#include "webview/page_trust.h"
#include "webview/webview.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

namespace velko::webview {

namespace {

struct PostedTask {
    std::function<void()> task;
};

gboolean run_posted(gpointer data) {
    static_cast<PostedTask*>(data)->task();
    return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<PostedTask*>(data); }

}  // namespace

App::App(AppSettings settings, AppHandlers handlers) : settings_(std::move(settings)), handlers_(std::move(handlers)) {}

App::~App() {
    windows_.clear();
    if (context_) g_object_unref(context_);
}

Result<std::unique_ptr<App>> App::create(AppSettings settings, AppHandlers handlers) {
    if (!settings.page) return Error("paketlenmiş sayfa yok");
    if (!gtk_init_check(nullptr, nullptr)) return Error("GTK başlatılamadı: ekran bağlantısı yok");
    std::unique_ptr<App> app(new App(std::move(settings), std::move(handlers)));
    WebKitWebsiteDataManager* data = nullptr;
    if (!app->settings_.data_dir.empty()) {
        VELKO_TRY(WebViewFolders folders, open_web_view_folders(app->settings_.data_dir));
        data = webkit_website_data_manager_new("base-data-directory", folders.data.c_str(), "base-cache-directory",
                                               folders.cache.c_str(), nullptr);
    } else {
        data = webkit_website_data_manager_new_ephemeral();
    }
    app->context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    // The smallest model that keeps a memory cache: without one, every file the page preloads (its
    // typeface, the scripts the parser looks ahead to) is requested a second time, and that request
    // waits for this process's main loop, busy drawing the window's first frames.
    webkit_web_context_set_cache_model(app->context_, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
    const std::string scheme(kPageScheme);
    webkit_web_context_register_uri_scheme(
        app->context_, scheme.c_str(),
        [](WebKitURISchemeRequest* request, gpointer self) { static_cast<App*>(self)->serve(request); }, app.get(),
        nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(app->context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    return app;
}

Window* App::window(std::string_view label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
}

Result<Window*> App::create_window(const WindowDeclaration& declaration) {
    if (windows_.count(declaration.label)) return Error("pencere zaten var: " + declaration.label);
    auto window = std::make_unique<Window>(*this, declaration);
    Window* raw = window.get();
    windows_.emplace(declaration.label, std::move(window));
    return raw;
}

void App::emit(std::string_view event, std::string_view payload_json) {
    for (auto& [label, window] : windows_) window->emit(event, payload_json);
}

void App::post(std::function<void()> task) {
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new PostedTask{std::move(task)}, free_posted);
}

void App::exit(int code) {
    post([this, code] {
        exit_code_ = code;
        if (running_) gtk_main_quit();
    });
}

void App::close_windows() {
    for (auto& [label, window] : windows_) gtk_widget_hide(GTK_WIDGET(window->gtk_window()));
    // The unmapping reaches the display server now, not at the loop's next turn.
    if (GdkDisplay* display = gdk_display_get_default()) gdk_display_sync(display);
}

int App::run() {
    for (const WindowDeclaration& declaration : settings_.windows) {
        auto created = create_window(declaration);
        if (!created) {
            std::fprintf(stderr, "%s\n", created.message().c_str());
            return 101;
        }
    }
    if (handlers_.ready) {
        auto ready = handlers_.ready(*this);
        if (!ready) {
            std::fprintf(stderr, "%s\n", ready.message().c_str());
            return 101;
        }
    }
    running_ = true;
    gtk_main();
    running_ = false;
    return exit_code_;
}

}  // namespace velko::webview
