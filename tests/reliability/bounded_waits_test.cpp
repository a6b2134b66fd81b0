// Every wait of the programs on something another process holds ends within its bound: the state
// file's lock, the single instance's hand-over and the helpers the programs ask (systemctl), each
// met with its holder stopped (SIGSTOP: a debugger, a suspended session, the real agent stopped
// inside its save) and with its holder killed. The step fails with its text and the program goes
// on; once the holder is gone the next run works.
#include "app_update_fixture.h"
#include "child.h"
#include "maintenance/apply_staged_update.h"
#include "maintenance/maintenance_state.h"
#include "platform/environment.h"
#include "platform/own_folder.h"
#include "platform/user_places.h"
#include "services/commands.h"
#include "services/identity.h"
#include "support/file_helpers.h"
#include "support/platform_fakes.h"
#include "webview/single_instance.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <future>
#include <memory>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velko::reliability {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

enum class HolderEnd { stopped, killed };

// A process that took something (`take` runs in it) and then waits to be stopped or killed.
class Holder {
public:
    explicit Holder(const std::function<bool()>& take) {
        int answer[2];
        if (::pipe(answer) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(answer[0]);
            const char held = take() ? 'y' : 'n';
            (void)!::write(answer[1], &held, 1);
            for (;;) ::pause();
        }
        ::close(answer[1]);
        char held = 0;
        held_ = ::read(answer[0], &held, 1) == 1 && held == 'y';
        ::close(answer[0]);
    }
    ~Holder() { kill(); }
    bool held() const { return held_; }
    void end(HolderEnd how) {
        if (how == HolderEnd::killed) return kill();
        ::kill(pid_, SIGSTOP);
        int status = 0;
        ::waitpid(pid_, &status, WUNTRACED);
    }
    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    bool held_ = false;
};

class BoundedWaits : public maintenance::AppUpdateFixture {
public:
    using AppUpdateFixture::check;
    using AppUpdateFixture::context;
    using AppUpdateFixture::dir;
    using AppUpdateFixture::folder;
    using AppUpdateFixture::publish;
    using AppUpdateFixture::service;
    using AppUpdateFixture::state;

    BoundedWaits() { desktop.maintenance_dir = [this]() -> Result<std::string> { return folder.string(); }; }
    void SetUp() override { publish(); }

    // What the holder of state.json.lock does: a save, frozen while it holds the lock.
    std::function<bool()> state_lock_holder() {
        const fs::path lock = folder / "state.json.lock";
        fs::create_directories(folder);
        return [lock] {
            const int file = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            return file >= 0 && ::flock(file, LOCK_EX) == 0;
        };
    }
    std::string agent_cycle() {
        const ChildEnd end = wait_child(
            start_child({VELKO_SAVE_CHILD, "agent-cycle", folder.string(), std::to_string(service.port()),
                         service.ca_file().string(), dir.path().string()},
                        std::nullopt, dir.path() / "cycle.stderr"));
        return end.output + end.error;
    }
    fs::path instance_home() const { return dir.path() / "home"; }
    Result<webview::SingleInstanceOutcome> later_start() {
        platform::FakeEnvironment environment;
        auto place = webview::single_instance_place("com.example.waits", environment, instance_home());
        if (!place) return place.error();
        return webview::single_instance_acquire(*place, {{"/bin/later"}, "/"});
    }
    // A user manager that runs (its private socket in a runtime folder of the user's own) and the
    // systemctl that asks it, as a script.
    user_places::UserEnvironment manager_user() {
        const fs::path runtime = dir.path() / "runtime";
        fs::create_directories(runtime / "systemd");
        fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
        testing::write_file(runtime / "systemd" / "private", "");
        user_places::UserEnvironment user;
        user.xdg_runtime_dir = runtime.string();
        user.uid = ::getuid();
        user.systemctl = dir.path() / "systemctl";
        user.processes = &platform::system_process_runner();
        return user;
    }
    void write_systemctl(const std::string& body) {
        testing::write_file(dir.path() / "systemctl", "#!/bin/sh\n" + body + "\n");
        fs::permissions(dir.path() / "systemctl", fs::perms::owner_all, fs::perm_options::replace);
    }

    services::ServicesEnvironment desktop;
    platform::RecordingProcessRunner runner;
};

std::string error_of(const auto& result) { return result.ok() ? "" : result.message(); }

// One wait of the programs. `hold` puts its holder in place and ends it as asked, giving what lets
// it go; `run` is the step as its program runs it, giving what it said; `works` the same step once
// the holder is gone, giving what went wrong (empty when it worked).
struct Wait {
    const char* name;
    std::chrono::seconds bound;
    std::function<std::function<void()>(BoundedWaits&, HolderEnd)> hold;
    std::function<std::string(BoundedWaits&)> run;
    std::string text;  // what the step says while its holder is stopped
    std::function<std::string(BoundedWaits&)> works;
};

std::function<void()> holding(const std::function<bool()>& take, HolderEnd how) {
    auto holder = std::make_shared<Holder>(take);
    EXPECT_TRUE(holder->held());
    holder->end(how);
    return [holder] { holder->kill(); };
}

const std::string kStateLockText = "state kilitlenemedi: kilidi tutan başka bir işlem 3 saniye içinde bırakmadı";

const std::vector<Wait>& waits() {
    static const std::vector<Wait> all{
        {"desktop_start_apply", 3s,
         [](BoundedWaits& t, HolderEnd how) {
             EXPECT_TRUE(t.check()) << "a staged update to apply";
             return holding(t.state_lock_holder(), how);
         },
         [](BoundedWaits& t) {
             return error_of(maintenance::apply_staged_update_before_gui(t.folder, parse_semver("1.2.25").value(),
                                                                         t.context, t.runner));
         },
         kStateLockText,
         [](BoundedWaits& t) {
             auto started = maintenance::apply_staged_update_before_gui(t.folder, parse_semver("1.2.25").value(),
                                                                        t.context, t.runner);
             if (!started) return started.message();
             return std::string(*started ? "" : "not started");
         }},
        {"agent_cycle", 3s, [](BoundedWaits& t, HolderEnd how) { return holding(t.state_lock_holder(), how); },
         [](BoundedWaits& t) { return t.agent_cycle(); }, kStateLockText,
         [](BoundedWaits& t) {
             const std::string report = t.agent_cycle();
             return report.find(R"("appUpdateError": null)") != std::string::npos && t.state().readyUpdate
                        ? std::string()
                        : report;
         }},
        {"identity_command_new_installation", 3s,
         [](BoundedWaits& t, HolderEnd how) { return holding(t.state_lock_holder(), how); },
         [](BoundedWaits& t) { return error_of(services::notification_installation_id_get(t.desktop)); },
         kStateLockText,
         [](BoundedWaits& t) {
             auto id = services::notification_installation_id_get(t.desktop);
             if (!id) return id.message();
             return std::string(*id == services::installation_test_id_derive(t.state().rolloutSeed) ? "" : *id);
         }},
        {"desktop_update_check", 3s, [](BoundedWaits& t, HolderEnd how) { return holding(t.state_lock_holder(), how); },
         [](BoundedWaits& t) { return error_of(maintenance::app_update_check(t.folder, t.context)); }, kStateLockText,
         [](BoundedWaits& t) { return error_of(maintenance::app_update_check(t.folder, t.context)); }},
        {"single_instance_hand_over", 10s,
         [](BoundedWaits& t, HolderEnd how) {
             fs::create_directories(t.instance_home());
             return holding(
                 [&t] {
                     auto first = t.later_start();
                     if (!first || !first->primary) return false;
                     first->primary->serve([](webview::Handoff) {});
                     static std::unique_ptr<webview::SingleInstance> kept;
                     kept = std::move(first->primary);
                     return true;
                 },
                 how);
         },
         [](BoundedWaits& t) { return error_of(t.later_start()); },
         "Tek örnek denetimi başlatılamadı: çalışan örnek yanıt vermiyor",
         [](BoundedWaits& t) {
             auto start = t.later_start();
             if (!start) return start.message();
             return std::string(start->primary ? "" : "no instance of its own");
         }},
        {"systemctl_show_environment", std::chrono::duration_cast<std::chrono::seconds>(platform::kHelperTimeLimit),
         [](BoundedWaits& t, HolderEnd how) {
             // The holder is the helper itself.
             t.write_systemctl(how == HolderEnd::stopped ? "kill -STOP $$" : "kill -KILL $$");
             return [&t] { t.write_systemctl("echo XDG_CONFIG_HOME=/config/of/the/manager"); };
         },
         [](BoundedWaits& t) { return user_places::user_manager(t.manager_user()).unreachable.value_or(""); },
         "systemctl: env 20 saniye içinde bitmedi",
         [](BoundedWaits& t) {
             const auto manager = user_places::user_manager(t.manager_user());
             if (manager.unreachable) return *manager.unreachable;
             return std::string(manager.config_home == fs::path("/config/of/the/manager") ? "" : "another home");
         }},
    };
    return all;
}

struct WaitCase {
    Wait wait;
    HolderEnd end;
    friend void PrintTo(const WaitCase& c, std::ostream* out) {
        *out << c.wait.name << (c.end == HolderEnd::stopped ? ", holder stopped" : ", holder killed");
    }
};

std::vector<WaitCase> wait_cases() {
    std::vector<WaitCase> cases;
    for (const Wait& wait : waits())
        for (HolderEnd end : {HolderEnd::stopped, HolderEnd::killed}) cases.push_back({wait, end});
    return cases;
}

class EveryWait : public BoundedWaits, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(EveryWait, EndsWithinItsBoundAndTheNextRunWorks) {
    const Wait& wait = GetParam().wait;
    std::function<void()> let_go = wait.hold(*this, GetParam().end);
    const auto started = std::chrono::steady_clock::now();
    auto said = std::async(std::launch::async, [&] { return wait.run(*this); });
    // Generous over the bound for a busy machine; a wait without one would never end.
    if (said.wait_for(wait.bound + 60s) != std::future_status::ready) {
        let_go();
        said.wait();
        FAIL() << "still waiting " << (wait.bound + 60s).count() << " s after the holder went away";
    }
    const auto waited = std::chrono::steady_clock::now() - started;
    const std::string text = said.get();
    if (GetParam().end == HolderEnd::stopped) {
        EXPECT_NE(text.find(wait.text), std::string::npos) << text;
        EXPECT_GE(waited, wait.bound);
    } else {
        EXPECT_EQ(text.find(wait.text), std::string::npos) << text;
    }
    let_go();
    EXPECT_EQ(wait.works(*this), "");
}

INSTANTIATE_TEST_SUITE_P(HoldersOfEveryWait, EveryWait, ::testing::ValuesIn(wait_cases()), [](const auto& info) {
    return std::string(info.param.wait.name) + (info.param.end == HolderEnd::stopped ? "_stopped" : "_killed");
});

}  // namespace
}  // namespace velko::reliability
