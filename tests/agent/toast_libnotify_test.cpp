// The libnotify binding against a notification server of our own on a private session bus, so
// what reaches the desktop (summary, body, application name, desktop entry, buttons) is seen.
#include "agent/toast.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <csignal>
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
            {
                std::lock_guard lock(server->mutex_);
                server->received_.push_back(std::move(r));
            }
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 7u));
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
    std::mutex mutex_;
    std::vector<Received> received_;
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
}

}  // namespace
}  // namespace velko::agent
