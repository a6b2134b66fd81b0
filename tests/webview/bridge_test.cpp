// The command bridge in a real web view (run under Xvfb): the packed page's own origin reaches the
// program, a look-alike origin gets neither the global nor a way to the channel. Also how the page's
// files are fetched from the program while it loads.
#include "support/temp_dir.h"
#include "webview/painting.h"
#include "webview/webview.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <pwd.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velko::webview {
namespace {

using namespace std::chrono;

template <typename Done>
bool pump_until(Done done, milliseconds limit = milliseconds(20000)) {
    const auto end = steady_clock::now() + limit;
    while (!done() && steady_clock::now() < end) g_main_context_iteration(nullptr, FALSE), g_usleep(1000);
    return done();
}

struct Loaded {
    bool finished = false;
};

void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_FINISHED) static_cast<Loaded*>(data)->finished = true;
}

// Runs an async function body in the page's world and answers its result as text.
std::string run_in_page(WebKitWebView* view, const char* body) {
    struct Out {
        bool done = false;
        std::string text;
    } out;
    webkit_web_view_call_async_javascript_function(
        view, body, -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* out = static_cast<Out*>(data);
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (value) {
                char* text = jsc_value_to_string(value);
                out->text = text;
                g_free(text);
                g_object_unref(value);
            } else {
                out->text = std::string("error: ") + (error ? error->message : "");
                if (error) g_error_free(error);
            }
            out->done = true;
        },
        &out);
    pump_until([&] { return out.done; });
    return out.text;
}

// The packed test page under the production-like policy.
AppSettings page_settings() {
    AppSettings settings;
    settings.identifier = "com.example.bridge";
    settings.maker_host = "velkosimracing.com";
    settings.policy = {{"default-src", {"'self'"}}, {"script-src", {"'self'"}}};
    settings.page = &packed_page();
    return settings;
}

class Bridge : public ::testing::Test {
protected:
    void SetUp() override {
        AppSettings settings = page_settings();
        AppHandlers handlers;
        handlers.command = [this](CommandCall call) {
            if (call.command != "ping") return false;
            calls.push_back(call.command + " " + json::to_compact(call.args));
            call.resolve("\"pong\"");
            return true;
        };
        auto created = App::create(std::move(settings), std::move(handlers));
        ASSERT_TRUE(created.ok()) << created.message();
        app = std::move(created.value());
        WindowDeclaration declaration;
        declaration.visible = false;
        auto window = app->create_window(declaration);
        ASSERT_TRUE(window.ok());
        view = window.value()->web_view();
        g_signal_connect(view, "load-changed", G_CALLBACK(on_load), &loaded);
    }

    std::unique_ptr<App> app;
    WebKitWebView* view = nullptr;
    Loaded loaded;
    std::vector<std::string> calls;
};

TEST_F(Bridge, PackedOriginIsAnswered) {
    ASSERT_TRUE(pump_until([&] { return loaded.finished; }));
    EXPECT_EQ(run_in_page(view, "return await window.__SARVO__.invoke('ping', {a: 1});"), "pong");
    EXPECT_EQ(run_in_page(view, "try { await window.__SARVO__.invoke('nope'); return 'resolved'; }"
                                " catch (e) { return 'rejected ' + e; }"),
              "rejected bilinmeyen komut: nope");
    EXPECT_EQ(run_in_page(view, "try { await window.__SARVO__.invoke('plugin:window|set_title', {title: 'x'});"
                                " return 'resolved'; } catch (e) { return 'rejected'; }"),
              "rejected");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], "ping {\"a\":1}");
    EXPECT_EQ(run_in_page(view, "return typeof (window.webkit && window.webkit.messageHandlers &&"
                                " window.webkit.messageHandlers.velko);"),
              "undefined")
        << "the channel lives in the isolated world only";
}

// A framework name outside the layer's table is refused with its text, granted or not, and reaches no
// command; the names in it answer, and read their arguments from the bridge's one reading.
TEST_F(Bridge, FrameworkCallsRunOnlyWhatTheTableHolds) {
    ASSERT_TRUE(pump_until([&] { return loaded.finished; }));
    auto invoke = [&](const std::string& name, const std::string& args) {
        return run_in_page(view, ("try { return 'resolved ' + JSON.stringify(await window.__SARVO__.invoke('" + name +
                                  "', " + args + ")); } catch (e) { return 'rejected ' + e; }")
                                     .c_str());
    };
    struct Case {
        const char* name;
        const char* args;
        const char* answer;
    };
    const Case cases[] = {
        {"plugin:app|version", "{}", "rejected Bu işlem sayfaya izinli değil: plugin:app|version"},  // granted only
        {"plugin:window|set_title", "{title: 'x'}", "rejected Bu işlem sayfaya izinli değil: plugin:window|set_title"},
        {"plugin:window|nope", "{}", "rejected Bu işlem sayfaya izinli değil: plugin:window|nope"},
        {"plugin:window|is_maximized", "{}", "resolved false"},
        {"plugin:event|listen", "{event: 'x'}", "resolved null"},
        {"plugin:opener|open_url", "{url: 'https://velkosimracing.com.evil.example/'}", "rejected Bu adres açılamaz"},
        {"plugin:opener|open_url", "{url: 7}", "rejected Bu adres açılamaz"},
        {"plugin:opener|open_url", "undefined", "rejected Bu adres açılamaz"},
    };
    for (const Case& c : cases) EXPECT_EQ(invoke(c.name, c.args), c.answer) << c.name << " " << c.args;
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(app->calls_received(), 0);
}

// The page's own world can put anything on the request event; what is not a request reaches no
// command, and the bridge goes on answering.
TEST_F(Bridge, MalformedRequestsReachNoCommand) {
    ASSERT_TRUE(pump_until([&] { return loaded.finished; }));
    for (const char* detail : {"'not json'", "'[1, 2]'", "JSON.stringify({command: 'ping', args: {}})",
                               "JSON.stringify({id: 'x', command: 'ping'})", "JSON.stringify({id: 3, command: 7})",
                               "JSON.stringify({id: 1e300, command: 'ping'})", "JSON.stringify({id: 2.5, command: 'ping'})",
                               "{id: 4, command: 'ping'}"}) {
        run_in_page(view, (std::string("document.dispatchEvent(new CustomEvent('velko-bridge-request', {detail: ") +
                           detail + "})); return 'sent';").c_str());
    }
    EXPECT_EQ(run_in_page(view, "return await window.__SARVO__.invoke('ping', {b: [1, 'é\\n', null]});"), "pong");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], "ping {\"b\":[1,\"é\\n\",null]}");
}

TEST_F(Bridge, LookAlikeOriginIsRefused) {
    ASSERT_TRUE(pump_until([&] { return loaded.finished; }));
    // The window's own view never leaves the packed page, so the look-alike documents are loaded
    // into a second view that shares its scripts and channel.
    GtkWidget* other = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app->web_context(),
                                               "user-content-manager", webkit_web_view_get_user_content_manager(view),
                                               nullptr));
    g_object_ref_sink(other);
    Loaded other_loaded;
    g_signal_connect(other, "load-changed", G_CALLBACK(on_load), &other_loaded);
    const char* origins[] = {"velko://localhost.evil/", "velko://evil.localhost/", "https://localhost/"};
    for (const char* origin : origins) {
        other_loaded.finished = false;
        webkit_web_view_load_html(WEBKIT_WEB_VIEW(other), "<!doctype html><p>x</p>", origin);
        ASSERT_TRUE(pump_until([&] { return other_loaded.finished; })) << origin;
        EXPECT_EQ(run_in_page(WEBKIT_WEB_VIEW(other), "return typeof window.__SARVO__;"), "undefined") << origin;
        // Forge what the global would send; nothing may reach the program.
        run_in_page(WEBKIT_WEB_VIEW(other), "document.dispatchEvent(new CustomEvent('velko-bridge-request', {detail:"
                                            " JSON.stringify({id: 1, command: 'ping', args: {}})})); return 'sent';");
        pump_until([] { return false; }, milliseconds(500));
        EXPECT_TRUE(calls.empty()) << origin;
        EXPECT_EQ(app->calls_received(), 0) << origin;
    }
    gtk_widget_destroy(other);
    g_object_unref(other);
}

// Every way a page can leave for another address; each is refused and the view stays where it was.
// (A new window is never made: the layer gives no view to WebKit's request for one.)
TEST_F(Bridge, ViewNeverLeavesThePackedPage) {
    ASSERT_TRUE(pump_until([&] { return loaded.finished; }));
    const std::string packed = webkit_web_view_get_uri(view);
    testing::TempDir folder;
    std::string other = "file://" + (folder.path() / "other.html").string();
    { std::ofstream(other.substr(7)) << "<!doctype html><p>other</p>"; }
    struct Case {
        const char* name;
        std::string script;
    };
    const Case cases[] = {
        {"location", "location.href = '" + other + "';"},
        {"link", "const a = document.createElement('a'); a.href = '" + other + "'; document.body.append(a); a.click();"},
        {"remote_link", "const a = document.createElement('a'); a.href = 'https://velkosimracing.com/x';"
                        " document.body.append(a); a.click();"},
        {"form_post", "const f = document.createElement('form'); f.method = 'post'; f.action = '" + other + "';"
                      " document.body.append(f); f.submit();"},
        {"new_window", "window.open('" + other + "');"},
        {"new_window_blank_target", "const a = document.createElement('a'); a.href = '" + other + "';"
                                    " a.target = '_blank'; document.body.append(a); a.click();"},
    };
    for (const Case& c : cases) {
        // A navigation that went ahead would replace the document before the timer fires.
        EXPECT_EQ(run_in_page(view, (c.script + " await new Promise((r) => setTimeout(r, 500)); return 'stayed';").c_str()),
                  "stayed")
            << c.name;
        EXPECT_EQ(webkit_web_view_get_uri(view), packed) << c.name;
        EXPECT_EQ(run_in_page(view, "return await window.__SARVO__.invoke('ping', {});"), "pong") << c.name;
    }
}

// A web process that ends is replaced by the packed page once; a second end soon after ends the
// loop with 101.
TEST_F(Bridge, EndedWebProcessReloadsOnceThenEndsTheProgram) {
    ASSERT_TRUE(pump_until([&] { return loaded.finished; }));
    loaded.finished = false;
    webkit_web_view_terminate_web_process(view);
    ASSERT_TRUE(pump_until([&] { return loaded.finished; }));
    EXPECT_EQ(run_in_page(view, "return await window.__SARVO__.invoke('ping', {});"), "pong");
    webkit_web_view_terminate_web_process(view);
    // Should the second end go unnoticed, the loop still ends, with another code.
    g_timeout_add_seconds(20, +[](gpointer self) -> gboolean {
        static_cast<App*>(self)->exit(7);
        return G_SOURCE_REMOVE;
    }, app.get());
    EXPECT_EQ(app->run(), 101);
}

// Xvfb has no GPU: its GL is Mesa's processor renderer, so the window paints without compositing,
// unless the user chose with one of WebKit's own switches.
TEST_F(Bridge, PaintsWithoutCompositingWhereGlRunsOnTheProcessor) {
    for (const char* variable : kCompositingVariables) {
        if (std::getenv(variable)) GTEST_SKIP() << variable << " is set: WebKit's choice stays";
    }
    EXPECT_EQ(webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(view)),
              WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

// Each file the document asks for, preloaded or not, is served by the program once: a second request
// waits for the program's main loop, which is busy drawing the window's first frames while the page
// starts.
TEST(PackedPageLoad, EachFileIsRequestedOnce) {
    auto created = App::create(page_settings(), AppHandlers{});
    ASSERT_TRUE(created.ok()) << created.message();
    WindowDeclaration declaration;
    declaration.visible = false;
    declaration.page = "preload.html";
    auto window = created.value()->create_window(declaration);
    ASSERT_TRUE(window.ok());
    WebKitWebView* view = window.value()->web_view();
    std::map<std::string, int> requests;
    g_signal_connect(view, "resource-load-started",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebResource* resource, WebKitURIRequest*, gpointer data) {
                         ++(*static_cast<std::map<std::string, int>*>(data))[webkit_web_resource_get_uri(resource)];
                     }),
                     &requests);
    Loaded loaded;
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load), &loaded);
    ASSERT_TRUE(pump_until([&] { return loaded.finished; }));
    EXPECT_EQ(run_in_page(view, "return document.title;"), "p");
    const std::map<std::string, int> once = {
        {"velko://localhost/preload.html", 1},
        {"velko://localhost/assets/empty.css", 1},
        {"velko://localhost/first.js", 1},
        {"velko://localhost/assets/second.js", 1},
    };
    EXPECT_EQ(requests, once);
}

// The page's local storage holds the account's tokens. Whatever modes WebKit gives the files it
// writes there, a second local user reaches none of them: the folders from the program's first
// folder of its own down are 0700, even on a 0755 home under the usual umask.
TEST(WebsiteData, AnotherUserReadsNothingWebKitWrites) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can act as a second user";
    namespace fs = std::filesystem;
    testing::TempDir temp;
    const fs::path home = temp.path() / "home";
    fs::create_directories(home);
    fs::permissions(temp.path(), fs::perms(0755));
    fs::permissions(home, fs::perms(0755));
    AppSettings settings = page_settings();
    settings.data_dir = home / settings.identifier / "webview";
    const mode_t old_umask = ::umask(022);
    {
        auto created = App::create(settings, AppHandlers{});
        ASSERT_TRUE(created.ok()) << created.message();
        WindowDeclaration declaration;
        declaration.visible = false;
        auto window = created.value()->create_window(declaration);
        ASSERT_TRUE(window.ok());
        WebKitWebView* view = window.value()->web_view();
        Loaded loaded;
        g_signal_connect(view, "load-changed", G_CALLBACK(on_load), &loaded);
        ASSERT_TRUE(pump_until([&] { return loaded.finished; }));
        EXPECT_EQ(run_in_page(view, "localStorage.setItem('refresh', 'secret-token'); return 'kept';"), "kept");
        // WebKit writes local storage a little later, from its own processes.
        const bool written = pump_until([&] {
            std::error_code ec;
            for (auto it = fs::recursive_directory_iterator(settings.data_dir / "data", ec);
                 !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
                if (it->is_regular_file() && it->file_size() > 0) return true;
            return false;
        });
        EXPECT_TRUE(written) << "WebKit wrote no website data";
    }
    ::umask(old_umask);

    std::vector<std::string> paths;
    for (const auto& entry : fs::recursive_directory_iterator(home / settings.identifier)) {
        paths.push_back(entry.path().string());
        struct stat info {};
        ASSERT_EQ(::lstat(entry.path().c_str(), &info), 0);
        if (S_ISDIR(info.st_mode) && entry.path().parent_path() == settings.data_dir)
            EXPECT_EQ(info.st_mode & 0777, 0700u) << entry.path();
    }
    EXPECT_EQ(fs::status(home / settings.identifier).permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(settings.data_dir).permissions(), fs::perms::owner_all);

    uid_t other = 40000;
    while (::getpwuid(other) != nullptr) ++other;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(other) != 0 || ::setuid(other) != 0) ::_exit(100);
        int reached = 0;
        for (const std::string& path : paths) {
            const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
            if (fd >= 0) ++reached, ::close(fd);
        }
        ::_exit(reached);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "files or folders the second user opened, of " << paths.size();
}

}  // namespace
}  // namespace velko::webview
