#include "agent/toast.h"

#include "core/unicode.h"
#include "services/site.h"

#include <velko/build_settings.h>

#include <libnotify/notify.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <gio/gio.h>

namespace velko::agent {
namespace {

constexpr std::string_view kXmlInvalid = "Windows notification XML'i geçersiz";

std::string attribute(xmlNode* node, const char* name) {
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    if (!value) return {};
    std::string text(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return text;
}

std::optional<std::string> optional_attribute(xmlNode* node, const char* name) {
    if (!xmlHasProp(node, reinterpret_cast<const xmlChar*>(name))) return std::nullopt;
    return attribute(node, name);
}

std::string content_of(xmlNode* node) {
    xmlChar* value = xmlNodeGetContent(node);
    if (!value) return {};
    std::string text(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return text;
}

bool named(xmlNode* node, const char* name) {
    return node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, reinterpret_cast<const xmlChar*>(name)) == 0;
}

void read_binding(xmlNode* binding, ToastContent& content) {
    int plain_texts = 0;
    for (xmlNode* child = binding->children; child; child = child->next) {
        if (named(child, "image")) {
            content.image = attribute(child, "src");
        } else if (named(child, "text")) {
            if (attribute(child, "placement") == "attribution") content.attribution = content_of(child);
            else if (plain_texts++ == 0) content.headline = content_of(child);
            else content.body = content_of(child);
        }
    }
}

ToastContent read_toast(xmlNode* toast) {
    ToastContent content;
    content.launch = optional_attribute(toast, "launch");
    for (xmlNode* child = toast->children; child; child = child->next) {
        if (named(child, "visual")) {
            for (xmlNode* binding = child->children; binding; binding = binding->next)
                if (named(binding, "binding")) read_binding(binding, content);
        } else if (named(child, "actions")) {
            for (xmlNode* action = child->children; action; action = action->next) {
                if (!named(action, "action")) continue;
                content.action_label = attribute(action, "content");
                content.action_arguments = attribute(action, "arguments");
            }
        }
    }
    return content;
}

std::string libxml_error_text(const xmlError* error) {
    if (!error) return toast_system_error_text("", 1);
    std::string message = error->message ? error->message : "";
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    return toast_system_error_text(message, static_cast<std::uint32_t>(error->code));
}

// ----- libnotify binding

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

std::string toast_system_error_text(std::string_view description, std::uint32_t code) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", code);
    if (description.empty()) return hex;
    return std::string(description) + " (" + hex + ")";
}

std::string xml_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '"': out += "&quot;"; break;
            case '&': out += "&amp;"; break;
            case '\'': out += "&apos;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string xml_safe_text(std::string_view text) {
    const std::string valid = utf8_lossy(text);
    std::string out;
    out.reserve(valid.size());
    for (std::size_t i = 0; i < valid.size();) {
        const auto lead = static_cast<unsigned char>(valid[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t scalar = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) scalar = (scalar << 6) | (static_cast<unsigned char>(valid[i + k]) & 0x3F);
        const bool allowed = scalar == 0x9 || scalar == 0xA || scalar == 0xD || (scalar >= 0x20 && scalar <= 0xD7FF) ||
                             (scalar >= 0xE000 && scalar <= 0xFFFD) || scalar >= 0x10000;
        if (allowed) out.append(valid, i, length);
        i += length;
    }
    return out;
}

std::string_view toast_header(const std::optional<std::string>& category) {
    if (category) {
        if (*category == "survey") return "Velko \u2022 Anket";
        if (*category == "service") return "Velko \u2022 Servis";
        if (*category == "firmware") return "Velko \u2022 Firmware";
        if (*category == "app_update") return "Velko \u2022 Helmdeck";
    }
    return "Velko Sim Racing";
}

std::string build_toast_xml(const services::Campaign& campaign, const services::LocalizedCopy& copy,
                            const std::optional<std::string>& click_url) {
    const auto xml_escape = [](std::string_view text) { return agent::xml_escape(xml_safe_text(text)); };
    std::string xml = "<toast";
    if (click_url) xml += " activationType=\"protocol\" launch=\"" + xml_escape(*click_url) + "\"";
    xml += "><visual><binding template=\"ToastGeneric\">";
    if (campaign.imageUrl) xml += "<image placement=\"hero\" src=\"" + xml_escape(*campaign.imageUrl) + "\"/>";
    xml += "<text>" + xml_escape(copy.headline) + "</text>";
    xml += "<text>" + xml_escape(copy.body) + "</text>";
    xml += "<text placement=\"attribution\">" + xml_escape(toast_header(campaign.category)) + "</text>";
    xml += "</binding></visual>";
    if (click_url && copy.actionLabel)
        xml += "<actions><action content=\"" + xml_escape(*copy.actionLabel) + "\" arguments=\"" +
               xml_escape(*click_url) + "\" activationType=\"protocol\"/></actions>";
    xml += "</toast>";
    return xml;
}

Result<ToastContent> parse_toast_xml(std::string_view xml) {
    xmlInitParser();
    xmlParserCtxtPtr parser = xmlNewParserCtxt();
    if (!parser)
        return Error::with_cause("Windows notification XML belgesi oluşturulamadı",
                                 libxml_error_text(xmlGetLastError()));
    // No network, no DTD, no entity expansion, nothing printed: only the toast's own text is read.
    xmlDocPtr document = xmlCtxtReadMemory(parser, xml.data(), static_cast<int>(xml.size()), nullptr, "UTF-8",
                                           XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!document) {
        std::string cause = libxml_error_text(xmlCtxtGetLastError(parser));
        xmlFreeParserCtxt(parser);
        return Error::with_cause(kXmlInvalid, cause);
    }
    xmlFreeParserCtxt(parser);
    xmlNode* root = xmlDocGetRootElement(document);
    ToastContent content = root && named(root, "toast") ? read_toast(root) : ToastContent{};
    xmlFreeDoc(document);
    return content;
}

Error toast_show_error(std::string_view cause) { return Error::with_cause("Windows notification gösterilemedi", cause); }

std::string toast_app_id() { return services::application_identifier(build::kMakerHost); }

Result<void> show_campaign_toast(const ToastTarget& target, const services::Campaign& campaign,
                                 const services::LocalizedCopy& copy, const std::optional<std::string>& click_url) {
    ToastSystem& system = *target.system;
    if (auto initialised = system.initialise(); !initialised)
        return Error::with_cause("Windows Runtime başlatılamadı", initialised.message());
    // Everything made below is released before the system is uninitialised, on every path.
    auto shown = [&]() -> Result<void> {
        VELKO_TRY(ToastContent content, parse_toast_xml(build_toast_xml(campaign, copy, click_url)));
        auto toast = system.create_toast(content);
        if (!toast) return Error::with_cause("Windows notification oluşturulamadı", toast.message());
        auto notifier = system.create_notifier(target.app_id);
        if (!notifier) return Error::with_cause("Velko Windows notification kaydı bulunamadı", notifier.message());
        if (auto result = (*notifier)->show(**toast); !result) return toast_show_error(result.message());
        return {};
    }();
    system.uninitialise();
    return shown;
}

}  // namespace velko::agent
