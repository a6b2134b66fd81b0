#pragma once
// A desktop's notification side, private to one test: a session bus of its own with a notification
// server that records what it is sent and can invoke a toast's actions as a click would, and a URL
// handler for https that records the links it is asked to open. Both serve this process (their
// variables are set for the rig's lifetime) and child processes (environment()).
#include "support/temp_dir.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velko::testing {

struct ReceivedNotification {
    std::string app_name;
    std::string summary;
    std::string body;
    std::vector<std::string> actions;  // key, label, key, label, ...
    std::string desktop_entry;
};

// A dbus-daemon this rig starts and stops by its pid, and an org.freedesktop.Notifications server
// on it that answers on its own thread.
class NotificationServer {
public:
    // The bus listens at `socket` when given (a session's runtime-folder bus), else where the daemon
    // chooses.
    explicit NotificationServer(const std::optional<std::filesystem::path>& socket = std::nullopt);
    ~NotificationServer();
    NotificationServer(const NotificationServer&) = delete;
    NotificationServer& operator=(const NotificationServer&) = delete;

    // False when no private bus could be started (no dbus-daemon).
    bool running() const;
    // DBUS_SESSION_BUS_ADDRESS=<the private bus>
    std::vector<std::string> environment() const;
    // The actions the server invokes on each following notification (one list per notification, in
    // order), after which it closes that notification; a notification beyond the lists stays open.
    void invoke(std::vector<std::vector<std::string>> actions);
    std::vector<ReceivedNotification> received() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The system's URL handler for https, in XDG folders of the rig's own: a desktop entry whose program
// appends each URL it is given to a log.
class RecordingUrlHandler {
public:
    RecordingUrlHandler();
    ~RecordingUrlHandler();
    RecordingUrlHandler(const RecordingUrlHandler&) = delete;
    RecordingUrlHandler& operator=(const RecordingUrlHandler&) = delete;

    // The XDG data and config variables that make it the handler (XDG_CURRENT_DESKTOP left out).
    std::vector<std::string> environment() const;
    // The URLs opened so far, once `count` of them were or a generous deadline passed.
    std::vector<std::string> opened(std::size_t count) const;

private:
    struct Scope;
    std::filesystem::path log() const;

    TempDir dir_;
    std::unique_ptr<Scope> scope_;
};

}  // namespace velko::testing
