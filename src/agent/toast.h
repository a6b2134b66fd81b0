#pragma once
// One announcement as one desktop toast. The toast is described by the same XML the Windows
// notification service takes; it is built from the campaign and its copy, parsed back with libxml2
// and handed to the system's toast layer. A click on the toast or its button opens the click URL
// with the system's URL handler: on Windows the system does that itself; the libnotify binding does
// it while the agent serves its shown toasts (serve_shown).
#include "core/result.h"
#include "services/content.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velko::agent {

// What the parsed toast XML says; the system layer shows exactly this.
struct ToastContent {
    std::optional<std::string> launch;  // protocol activation target of the toast
    std::optional<std::string> image;   // hero image URL, not fetched by the agent
    std::string headline;
    std::string body;
    std::string attribution;
    std::optional<std::string> action_label;      // the one button ...
    std::optional<std::string> action_arguments;  // ... and its protocol target
    bool operator==(const ToastContent&) const = default;
};

// The system's toast service, driven in this order: initialise, create the toast, create the
// notifier of the application id, show, uninitialise. Error texts are the system's description
// and code, as toast_system_error_text writes them.
class SystemToast {
public:
    virtual ~SystemToast() = default;
};

class SystemToastNotifier {
public:
    virtual ~SystemToastNotifier() = default;
    virtual Result<void> show(SystemToast& toast) = 0;
};

class ToastSystem {
public:
    virtual ~ToastSystem() = default;
    // For the calling thread; uninitialise follows only a successful initialise.
    virtual Result<void> initialise() = 0;
    virtual void uninitialise() = 0;
    virtual Result<std::unique_ptr<SystemToast>> create_toast(const ToastContent& content) = 0;
    virtual Result<std::unique_ptr<SystemToastNotifier>> create_notifier(std::string_view app_id) = 0;
    // Handles clicks on the toasts shown so far, opening their links, until every one of them is
    // closed or `limit` has passed; returns at once when none is open. Toasts still open then are
    // no longer served.
    virtual void serve_shown(std::chrono::milliseconds limit) = 0;
};

// The Linux binding (linux/libnotify_toast.cpp): libnotify, the attribution as the notification's
// application name, the application id as its desktop entry, the action as a button; the click and
// the button open their link with g_app_info_launch_default_for_uri. Signals arrive on the main
// thread's default GLib context, which serve_shown runs. The library stays initialised while a
// shown toast is open.
ToastSystem& libnotify_toast_system();

// The system's description, a space and the code in parentheses as "0x" and eight upper-case hex
// digits; the code alone in that form when there is no description.
std::string toast_system_error_text(std::string_view description, std::uint32_t code);

// ", &, ', <, > as entities; everything else as it is.
std::string xml_escape(std::string_view text);

// The text with what XML 1.0 cannot carry taken out: control characters other than tab, line feed
// and carriage return, NUL, surrogates, U+FFFE and U+FFFF are dropped; a byte sequence that is not
// UTF-8 becomes U+FFFD. One such character in the maker's copy would otherwise fail every toast.
std::string xml_safe_text(std::string_view text);

// The attribution line chosen by the campaign's category.
std::string_view toast_header(const std::optional<std::string>& category);

// The toast XML of the campaign, its copy and the optional click URL; every input is made
// XML-safe, then escaped, so the result always parses.
std::string build_toast_xml(const services::Campaign& campaign, const services::LocalizedCopy& copy,
                            const std::optional<std::string>& click_url);

// Parses the toast XML. The error is "Windows notification XML belgesi oluşturulamadı: {}" when
// no parser can be made, "Windows notification XML'i geçersiz: {}" when the text is not
// well-formed.
Result<ToastContent> parse_toast_xml(std::string_view xml);

// "Windows notification gösterilemedi: {}"
Error toast_show_error(std::string_view cause);

// The application id the toasts are attributed to: the desktop program's identifier.
std::string toast_app_id();

struct ToastTarget {
    ToastSystem* system = &libnotify_toast_system();
    std::string app_id = toast_app_id();
};

// Shows one toast and returns once the system has taken it; nothing is retried.
Result<void> show_campaign_toast(const ToastTarget& target, const services::Campaign& campaign,
                                 const services::LocalizedCopy& copy, const std::optional<std::string>& click_url);

}  // namespace velko::agent
