// The libnotify binding against a notification server of our own on a private session bus, so
// what reaches the desktop (summary, body, application name, desktop entry, buttons) is seen, and a
// click, which the server can invoke, opens the link through the system's URL handler.
#include "agent/toast.h"

#include "support/file_helpers.h"
#include "support/temp_dir.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <sstream>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

namespace velko::agent {
namespace {

constexpr const char* kInterface = R"(<node><interface name="org.freedesktop.Notifications">
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="GetServerInformation"><arg type="s" direction="out"/><arg type="s" direction="out"/>
    <arg type="s" direction="out"/><arg type="s" direction="out"/></method>
  <method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/></method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
</interface></node>)";

struct Received {
    std::string app_name;
    std::string summary;
    std::string body;
    std::vector<std::string> actions;
    std::string desktop_entry;
};

// A session bus of its own (a dbus-daemon this fixture starts and stops by its pid) and a
// notification server on it that answers on its own thread.
class NotificationServer {
public:
    NotificationServer() {
        FILE* daemon = popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
        if (!daemon) return;
        char line[512];
        if (fgets(line, sizeof line, daemon)) address_ = trimmed(line);
        if (fgets(line, sizeof line, daemon)) pid_ = std::atoi(line);
        pclose(daemon);
        if (address_.empty() || pid_ <= 0) return;
        if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) saved_address_ = old;
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
        std::promise<bool> ready;
        auto started = ready.get_future();
        thread_ = std::thread([this, &ready] { serve(ready); });
        running_ = started.get();
    }

    ~NotificationServer() {
        // The process-wide session connection must not end the test run when the bus goes away.
        if (GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
            g_dbus_connection_set_exit_on_close(session, FALSE);
            g_object_unref(session);
        }
        if (loop_) g_main_loop_quit(loop_);
        if (thread_.joinable()) thread_.join();
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);  // returns at once when the daemon is not our child
        }
        if (saved_address_) ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_address_->c_str(), 1);
        else if (!address_.empty()) ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }

    bool running() const { return running_; }
    // The actions the server invokes on each following notification (one list per notification, in
    // order), after which it closes that notification; a notification beyond the lists stays open.
    void invoke(std::vector<std::vector<std::string>> actions) {
        std::lock_guard lock(mutex_);
        invocations_ = std::move(actions);
    }
    std::vector<Received> received() {
        std::lock_guard lock(mutex_);
        return received_;
    }

private:
    static std::string trimmed(std::string text) {
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        return text;
    }

    void serve(std::promise<bool>& ready) {
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
            address_.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        connection_ = connection;
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
        bool ok = connection && node;
        if (ok) {
            static const GDBusInterfaceVTable vtable = {&NotificationServer::on_call, nullptr, nullptr, {}};
            ok = g_dbus_connection_register_object(connection, "/org/freedesktop/Notifications", node->interfaces[0],
                                                   &vtable, this, nullptr, nullptr) != 0;
            GVariant* owned = g_dbus_connection_call_sync(
                connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.freedesktop.Notifications", 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                nullptr, nullptr);
            ok = ok && owned;
            if (owned) g_variant_unref(owned);
        }
        loop_ = g_main_loop_new(context, FALSE);
        ready.set_value(ok);
        if (ok) g_main_loop_run(loop_);
        if (node) g_dbus_node_info_unref(node);
        if (connection) {
            g_dbus_connection_close_sync(connection, nullptr, nullptr);
            g_object_unref(connection);
        }
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
        auto* server = static_cast<NotificationServer*>(self);
        const std::string name = method;
        if (name == "GetCapabilities") {
            const gchar* caps[] = {"body", "body-markup", "actions", nullptr};
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
        } else if (name == "GetServerInformation") {
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "test", "velko", "1", "1.2"));
        } else if (name == "Notify") {
            Received r;
            const gchar *app, *icon, *summary, *body;
            guint32 replaces;
            GVariantIter* actions;
            GVariant* hints;
            gint32 timeout;
            g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions,
                          &hints, &timeout);
            r.app_name = app;
            r.summary = summary;
            r.body = body;
            const gchar* action;
            while (g_variant_iter_next(actions, "&s", &action)) r.actions.emplace_back(action);
            g_variant_iter_free(actions);
            const gchar* entry = nullptr;
            if (g_variant_lookup(hints, "desktop-entry", "&s", &entry)) r.desktop_entry = entry;
            g_variant_unref(hints);
            std::optional<std::vector<std::string>> invoked;
            guint32 id;
            {
                std::lock_guard lock(server->mutex_);
                server->received_.push_back(std::move(r));
                id = static_cast<guint32>(server->received_.size());
                if (id <= server->invocations_.size()) invoked = server->invocations_[id - 1];
            }
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
            if (!invoked) return;
            for (const auto& key : *invoked)
                g_dbus_connection_emit_signal(server->connection_, nullptr, "/org/freedesktop/Notifications",
                                              "org.freedesktop.Notifications", "ActionInvoked",
                                              g_variant_new("(us)", id, key.c_str()), nullptr);
            g_dbus_connection_emit_signal(server->connection_, nullptr, "/org/freedesktop/Notifications",
                                          "org.freedesktop.Notifications", "NotificationClosed",
                                          g_variant_new("(uu)", id, 2u), nullptr);
        } else {
            g_dbus_method_invocation_return_value(invocation, nullptr);
        }
    }

    std::string address_;
    std::optional<std::string> saved_address_;
    int pid_ = 0;
    std::thread thread_;
    GMainLoop* loop_ = nullptr;
    bool running_ = false;
    GDBusConnection* connection_ = nullptr;
    std::mutex mutex_;
    std::vector<Received> received_;
    std::vector<std::vector<std::string>> invocations_;
};

// The system's URL handler for https, in XDG folders of the test's own: a desktop entry whose
// program appends each URL it is given to a log.
class RecordingUrlHandler {
public:
    RecordingUrlHandler() {
        const auto data = dir_.path() / "data", config = dir_.path() / "config";
        std::filesystem::create_directories(data / "applications");
        std::filesystem::create_directories(config);
        const auto recorder = dir_.path() / "record-url";
        testing::write_file(recorder, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + log().string() + "'\n");
        std::filesystem::permissions(recorder, std::filesystem::perms::owner_all);
        testing::write_file(data / "applications" / "velko-test-opener.desktop",
                            "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + recorder.string() +
                                " %u\nMimeType=x-scheme-handler/https;\n");
        testing::write_file(config / "mimeapps.list",
                            "[Default Applications]\nx-scheme-handler/https=velko-test-opener.desktop\n");
    }
    std::filesystem::path log() const { return dir_.path() / "opened.log"; }
    // The URLs opened so far, once `count` of them were, within a generous deadline.
    std::vector<std::string> opened(std::size_t count) const {
        std::vector<std::string> urls;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            urls.clear();
            std::error_code error;
            if (std::filesystem::exists(log(), error)) {
                std::istringstream lines(testing::read_file(log()));
                for (std::string line; std::getline(lines, line);) urls.push_back(line);
            }
            if (urls.size() >= count) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return urls;
    }

private:
    testing::TempDir dir_;
    testing::ScopedVariable data_home_{"XDG_DATA_HOME", (dir_.path() / "data").string()};
    testing::ScopedVariable data_dirs_{"XDG_DATA_DIRS", (dir_.path() / "data").string()};
    testing::ScopedVariable config_home_{"XDG_CONFIG_HOME", (dir_.path() / "config").string()};
    testing::ScopedVariable config_dirs_{"XDG_CONFIG_DIRS", (dir_.path() / "config").string()};
    testing::ScopedVariable desktop_{"XDG_CURRENT_DESKTOP", std::nullopt};
};

TEST(LibnotifyToast, ReachesTheNotificationServerAsBuilt) {
    NotificationServer server;
    if (!server.running()) GTEST_SKIP() << "no dbus-daemon to run a private session bus";

    services::Campaign campaign;
    campaign.id = "spring-sale";
    campaign.category = "survey";
    const services::LocalizedCopy copy{"Anket <kısa>", "Görüşünüz & önerileriniz", "Katıl"};
    const std::string click = "https://velko.test/click?campaignId=spring-sale&revision=1";
    auto shown = show_campaign_toast({&libnotify_toast_system(), "com.velko.velkohelmdeck.shell"}, campaign, copy, click);
    ASSERT_TRUE(shown) << shown.message();

    auto received = server.received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].app_name, "Velko • Anket");
    EXPECT_EQ(received[0].summary, "Anket <kısa>");
    EXPECT_EQ(received[0].body, "Görüşünüz &amp; önerileriniz");  // the server reads markup
    EXPECT_EQ(received[0].actions, (std::vector<std::string>{"default", "Anket <kısa>", "action", "Katıl"}));
    EXPECT_EQ(received[0].desktop_entry, "com.velko.velkohelmdeck.shell");
    libnotify_toast_system().serve_shown(std::chrono::milliseconds(0));  // lets go of this bus
}

// The click on the toast and its button each open the toast's link; serving ends once the server has
// closed every toast, and a toast left open ends it at the limit.
TEST(LibnotifyToast, AClickOrTheButtonOpensTheLinkWithTheSystemsHandler) {
    RecordingUrlHandler handler;
    NotificationServer server;
    if (!server.running()) GTEST_SKIP() << "no dbus-daemon to run a private session bus";
    server.invoke({{"default"}, {"action"}});

    services::Campaign campaign;
    campaign.id = "spring-sale";
    const ToastTarget target{&libnotify_toast_system(), "com.velko.velkohelmdeck.shell"};
    const std::string first = "https://velko.test/click?campaignId=spring-sale&revision=1";
    const std::string second = "https://velko.test/click?campaignId=autumn&revision=4";
    ASSERT_TRUE(show_campaign_toast(target, campaign, {"Bahar", "İndirim", "Aç"}, first));
    ASSERT_TRUE(show_campaign_toast(target, campaign, {"Sonbahar", "Yeni", "Gör"}, second));
    libnotify_toast_system().serve_shown(std::chrono::minutes(2));
    EXPECT_EQ(handler.opened(2), (std::vector<std::string>{first, second}));

    // Not closed by the server: the wait ends at its limit.
    ASSERT_TRUE(show_campaign_toast(target, campaign, {"Kış", "Kampanya", "Aç"}, first));
    const auto start = std::chrono::steady_clock::now();
    libnotify_toast_system().serve_shown(std::chrono::milliseconds(300));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    EXPECT_EQ(server.received().size(), 3u);
}

}  // namespace
}  // namespace velko::agent
