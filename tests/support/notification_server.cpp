/*
 * Runs a private dbus-daemon with a recording notification service on it, and sets up an XDG
 * handler that logs opened https links. The NotificationServer constructor starts the daemon,
 * points DBUS_SESSION_BUS_ADDRESS at it and waits while a thread running Impl::serve() connects.
 * That thread then stores each Notify call and plays back the actions set through invoke(), while
 * the test reads copies through received(). RecordingUrlHandler writes a script, a desktop entry
 * and a default-application list into its temporary folder, and opened() polls the log the script
 * appends to.
 */
#include "support/notification_server.h"

#include "support/file_helpers.h"

#include <gio/gio.h>

#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

namespace velko::testing {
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

// fgets keeps the newline, which would otherwise become part of the bus address.
std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace

struct NotificationServer::Impl {
    std::string address;
    std::optional<std::string> saved_address;
    int pid = 0;
    std::thread thread;
    GMainLoop* loop = nullptr;
    bool running = false;
    GDBusConnection* connection = nullptr;
    // Guards received and invocations, which the serving thread and the test thread both use.
    mutable std::mutex mutex;
    std::vector<ReceivedNotification> received;
    std::vector<std::vector<std::string>> invocations;

    void serve(std::promise<bool>& ready) {
        GMainContext* context = g_main_context_new();
        // Must come before the object is registered: GDBus delivers method calls to the context
        // that is the thread default at registration, and this is the one the loop below runs.
        g_main_context_push_thread_default(context);
        connection = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
        bool ok = connection && node;
        if (ok) {
            static const GDBusInterfaceVTable vtable = {&Impl::on_call, nullptr, nullptr, {}};
            // Registered before the name is requested, so a client that sees the name owned
            // already finds the object behind it.
            ok = g_dbus_connection_register_object(connection, "/org/freedesktop/Notifications", node->interfaces[0],
                                                   &vtable, this, nullptr, nullptr) != 0;
            GVariant* owned = g_dbus_connection_call_sync(
                connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.freedesktop.Notifications", 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                nullptr, nullptr);
            ok = ok && owned;
            if (owned) g_variant_unref(owned);
        }
        // Created even when setup failed, and before the promise is set, so that the constructor's
        // wait makes the pointer visible to the destructor.
        loop = g_main_loop_new(context, FALSE);
        ready.set_value(ok);
        if (ok) g_main_loop_run(loop);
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
        auto* server = static_cast<Impl*>(self);
        const std::string name = method;
        if (name == "GetCapabilities") {
            const gchar* caps[] = {"body", "body-markup", "actions", nullptr};
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
        } else if (name == "GetServerInformation") {
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "test", "velko", "1", "1.2"));
        } else if (name == "Notify") {
            server->notify(parameters, invocation);
        } else {
            // Covers CloseNotification, which has no out arguments; an empty reply completes the
            // call.
            g_dbus_method_invocation_return_value(invocation, nullptr);
        }
    }

    void notify(GVariant* parameters, GDBusMethodInvocation* invocation) {
        ReceivedNotification r;
        const gchar *app, *icon, *summary, *body;
        guint32 replaces;
        GVariantIter* actions;
        GVariant* hints;
        gint32 timeout;
        // The & formats borrow strings from parameters, so they are copied into r before the
        // invocation is answered. The iterator for actions and the reference to hints belong to
        // this method and are released below.
        g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints,
                      &timeout);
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
            std::lock_guard lock(mutex);
            received.push_back(std::move(r));
            // Ids are positions in received counted from 1, so the first notification gets id 1
            // and uses invocations[0]. With two lists set, id 3 finds none and stays open. The
            // list is copied so that nothing is sent while the mutex is held.
            id = static_cast<guint32>(received.size());
            if (id <= invocations.size()) invoked = invocations[id - 1];
        }
        // The reply goes out before the signals on the same connection, so the client can learn
        // the id before an ActionInvoked names it.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
        if (!invoked) return;
        for (const auto& key : *invoked)
            g_dbus_connection_emit_signal(connection, nullptr, "/org/freedesktop/Notifications",
                                          "org.freedesktop.Notifications", "ActionInvoked",
                                          g_variant_new("(us)", id, key.c_str()), nullptr);
        g_dbus_connection_emit_signal(connection, nullptr, "/org/freedesktop/Notifications",
                                      "org.freedesktop.Notifications", "NotificationClosed",
                                      g_variant_new("(uu)", id, 2u), nullptr);
    }
};

NotificationServer::NotificationServer(const std::optional<std::filesystem::path>& socket) : impl_(std::make_unique<Impl>()) {
    // With --fork the launched process exits once the daemon is in the background, so pclose
    // returns while the bus lives on. The address is read from the first line and the pid from the
    // second.
    std::string command = "dbus-daemon --session --fork --print-address=1 --print-pid=1";
    if (socket) command += " --address='unix:path=" + socket->string() + "'";
    FILE* daemon = popen(command.c_str(), "r");
    if (!daemon) return;
    char line[512];
    if (fgets(line, sizeof line, daemon)) impl_->address = trimmed(line);
    if (fgets(line, sizeof line, daemon)) impl_->pid = std::atoi(line);
    pclose(daemon);
    if (impl_->address.empty() || impl_->pid <= 0) return;
    if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) impl_->saved_address = old;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", impl_->address.c_str(), 1);
    std::promise<bool> ready;
    auto started = ready.get_future();
    impl_->thread = std::thread([this, &ready] { impl_->serve(ready); });
    // Blocks until serve() reports, so setup has either finished or failed by the time the
    // constructor returns.
    impl_->running = started.get();
}

// Order matters: the loop is stopped and its thread joined before the loop is released and the
// daemon gets its signal, so serve() closes its connection while the bus still runs.
NotificationServer::~NotificationServer() {
    // The process-wide session connection must not end the test run when the bus goes away.
    if (GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        g_dbus_connection_set_exit_on_close(session, FALSE);
        g_object_unref(session);
    }
    if (impl_->loop) g_main_loop_quit(impl_->loop);
    if (impl_->thread.joinable()) impl_->thread.join();
    if (impl_->loop) g_main_loop_unref(impl_->loop);
    if (impl_->pid > 0) {
        ::kill(impl_->pid, SIGTERM);
        ::waitpid(impl_->pid, nullptr, 0);  // returns at once when the daemon is not our child
    }
    if (impl_->saved_address) ::setenv("DBUS_SESSION_BUS_ADDRESS", impl_->saved_address->c_str(), 1);
    else if (!impl_->address.empty()) ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

bool NotificationServer::running() const { return impl_->running; }

std::vector<std::string> NotificationServer::environment() const {
    return {"DBUS_SESSION_BUS_ADDRESS=" + impl_->address};
}

// Replaces the earlier lists as a whole; list positions count from the server's first
// notification, not from this call.
void NotificationServer::invoke(std::vector<std::vector<std::string>> actions) {
    std::lock_guard lock(impl_->mutex);
    impl_->invocations = std::move(actions);
}

std::vector<ReceivedNotification> NotificationServer::received() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->received;
}

struct RecordingUrlHandler::Scope {
    // Home and search-path variables name the same folder, so the system's own handlers are not
    // found through them.
    explicit Scope(const std::filesystem::path& root)
        : data_home{"XDG_DATA_HOME", (root / "data").string()},
          data_dirs{"XDG_DATA_DIRS", (root / "data").string()},
          config_home{"XDG_CONFIG_HOME", (root / "config").string()},
          config_dirs{"XDG_CONFIG_DIRS", (root / "config").string()},
          desktop{"XDG_CURRENT_DESKTOP", std::nullopt} {}
    ScopedVariable data_home, data_dirs, config_home, config_dirs, desktop;
};

// dir_ is declared before scope_, so the folder exists when Scope takes its path and outlasts the
// variables that point into it.
RecordingUrlHandler::RecordingUrlHandler() : scope_(std::make_unique<Scope>(dir_.path())) {
    const auto data = dir_.path() / "data", config = dir_.path() / "config";
    std::filesystem::create_directories(data / "applications");
    std::filesystem::create_directories(config);
    const auto recorder = dir_.path() / "record-url";
    // The URL is an argument to printf rather than its format, so a link containing %20 is logged
    // unchanged, one per line.
    write_file(recorder, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + log().string() + "'\n");
    std::filesystem::permissions(recorder, std::filesystem::perms::owner_all);
    write_file(data / "applications" / "velko-test-opener.desktop",
               "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + recorder.string() +
                   " %u\nMimeType=x-scheme-handler/https;\n");
    // The value must equal the desktop entry's file name under applications.
    write_file(config / "mimeapps.list", "[Default Applications]\nx-scheme-handler/https=velko-test-opener.desktop\n");
}

RecordingUrlHandler::~RecordingUrlHandler() = default;

std::vector<std::string> RecordingUrlHandler::environment() const {
    const std::string data = (dir_.path() / "data").string(), config = (dir_.path() / "config").string();
    return {"XDG_DATA_HOME=" + data, "XDG_DATA_DIRS=" + data, "XDG_CONFIG_HOME=" + config,
            "XDG_CONFIG_DIRS=" + config};
}

std::filesystem::path RecordingUrlHandler::log() const { return dir_.path() / "opened.log"; }

// Rereads the whole log every 20 ms until it holds at least count lines or 30 seconds have passed.
// On timeout it returns the shorter list, so callers must check the size; a count of 0 returns
// after the first read, and a log not yet created counts as empty.
std::vector<std::string> RecordingUrlHandler::opened(std::size_t count) const {
    std::vector<std::string> urls;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        urls.clear();
        std::error_code error;
        if (std::filesystem::exists(log(), error)) {
            std::istringstream lines(read_file(log()));
            for (std::string line; std::getline(lines, line);) urls.push_back(line);
        }
        if (urls.size() >= count) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return urls;
}

}  // namespace velko::testing
