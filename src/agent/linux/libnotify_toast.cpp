// The toast layer's Linux binding: libnotify, with the links of a clicked toast opened through GIO.
#include "agent/toast.h"

#include <gio/gio.h>
#include <libnotify/notify.h>

#include <algorithm>
#include <vector>

namespace velko::agent {
namespace {

bool server_has(std::string_view capability) {
    GList* caps = notify_get_server_caps();
    bool found = false;
    for (GList* it = caps; it; it = it->next)
        if (capability == static_cast<const char*>(it->data)) found = true;
    g_list_free_full(caps, g_free);
    return found;
}

std::string gerror_text(GError* error) {
    std::string text = toast_system_error_text(error ? error->message : "", error ? std::uint32_t(error->code) : 1);
    if (error) g_error_free(error);
    return text;
}

void open_target(NotifyNotification*, char*, gpointer target) {
    // A handler that cannot be started leaves nothing to report to: the toast is gone already.
    g_app_info_launch_default_for_uri(static_cast<const char*>(target), nullptr, nullptr);
}

class LibnotifyToast : public SystemToast {
public:
    explicit LibnotifyToast(NotifyNotification* notification) : notification_(notification) {}
    ~LibnotifyToast() override { g_object_unref(notification_); }
    NotifyNotification* get() const { return notification_; }

private:
    NotifyNotification* notification_;
};

// The toasts on screen, kept with their action handlers until the server closes them.
class OpenToasts {
public:
    void add(NotifyNotification* notification) {
        g_object_ref(notification);
        g_signal_connect(notification, "closed", G_CALLBACK(&OpenToasts::on_closed), this);
        open_.push_back(notification);
    }
    bool empty() const { return open_.empty(); }

    void serve(std::chrono::milliseconds limit) {
        loop_ = g_main_loop_new(nullptr, FALSE);
        const guint timer = g_timeout_add(static_cast<guint>(limit.count()), &OpenToasts::on_limit, loop_);
        g_main_loop_run(loop_);
        if (g_main_context_find_source_by_id(nullptr, timer)) g_source_remove(timer);
        g_main_loop_unref(loop_);
        loop_ = nullptr;
        // Past the limit a toast is no longer served, so the library can let go of a bus that may
        // have gone with the session.
        for (NotifyNotification* notification : open_) {
            g_signal_handlers_disconnect_by_data(notification, this);
            g_object_unref(notification);
        }
        open_.clear();
    }

private:
    static void on_closed(NotifyNotification* notification, gpointer self) {
        auto* toasts = static_cast<OpenToasts*>(self);
        auto& open = toasts->open_;
        auto it = std::find(open.begin(), open.end(), notification);
        if (it == open.end()) return;
        open.erase(it);
        g_signal_handlers_disconnect_by_data(notification, self);
        g_object_unref(notification);
        if (open.empty() && toasts->loop_) g_main_loop_quit(toasts->loop_);
    }
    static gboolean on_limit(gpointer loop) {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
    }

    std::vector<NotifyNotification*> open_;
    GMainLoop* loop_ = nullptr;
};

class LibnotifyNotifier : public SystemToastNotifier {
public:
    LibnotifyNotifier(std::string app_id, OpenToasts& open) : app_id_(std::move(app_id)), open_(open) {}

    Result<void> show(SystemToast& toast) override {
        NotifyNotification* notification = static_cast<LibnotifyToast&>(toast).get();
        // The desktop attributes the notification to the application installed under this id.
        notify_notification_set_hint(notification, "desktop-entry", g_variant_new_string(app_id_.c_str()));
        GError* error = nullptr;
        if (!notify_notification_show(notification, &error)) return make_error(gerror_text(error));
        open_.add(notification);
        return {};
    }

private:
    std::string app_id_;
    OpenToasts& open_;
};

class LibnotifyToastSystem : public ToastSystem {
public:
    Result<void> initialise() override {
        // libnotify also prints its failures; the error text carries them already, and the agent's
        // standard error is for its own one-line messages.
        static const guint quiet = g_log_set_handler("libnotify", GLogLevelFlags(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE),
                                                     [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
        (void)quiet;
        if (!notify_init("Velko Sim Racing"))
            return make_error(toast_system_error_text("libnotify could not be initialised", 1));
        return {};
    }

    // An open toast still needs the library to hear of its click.
    void uninitialise() override {
        if (open_.empty()) notify_uninit();
    }
    Result<std::unique_ptr<SystemToast>> create_toast(const ToastContent& content) override {
        // A server that reads markup would take "<" and "&" in the copy for tags.
        std::string body = content.body;
        if (server_has("body-markup")) {
            gchar* escaped = g_markup_escape_text(content.body.c_str(), -1);
            body = escaped;
            g_free(escaped);
        }
        NotifyNotification* notification = notify_notification_new(content.headline.c_str(), body.c_str(), nullptr);
        if (!notification) return make_error(toast_system_error_text("notification could not be created", 1));
        notify_notification_set_app_name(notification, content.attribution.c_str());
        if (server_has("actions")) {
            // The default action is the click on the notification itself; servers do not show its
            // label, but libnotify wants one.
            if (content.launch)
                notify_notification_add_action(notification, "default", content.headline.c_str(), open_target,
                                               g_strdup(content.launch->c_str()), g_free);
            if (content.action_label && content.action_arguments)
                notify_notification_add_action(notification, "action", content.action_label->c_str(), open_target,
                                               g_strdup(content.action_arguments->c_str()), g_free);
        }
        return std::unique_ptr<SystemToast>(std::make_unique<LibnotifyToast>(notification));
    }

    Result<std::unique_ptr<SystemToastNotifier>> create_notifier(std::string_view app_id) override {
        char* name = nullptr;
        if (!notify_get_server_info(&name, nullptr, nullptr, nullptr))
            return make_error(toast_system_error_text("no notification server is running", 1));
        g_free(name);
        return std::unique_ptr<SystemToastNotifier>(std::make_unique<LibnotifyNotifier>(std::string(app_id), open_));
    }

    void serve_shown(std::chrono::milliseconds limit) override {
        if (open_.empty()) return;
        open_.serve(limit);
        notify_uninit();
    }

private:
    OpenToasts open_;
};

}  // namespace

ToastSystem& libnotify_toast_system() {
    static LibnotifyToastSystem system;
    return system;
}

}  // namespace velko::agent
