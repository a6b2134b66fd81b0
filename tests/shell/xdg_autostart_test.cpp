// The Run key's XDG autostart binding, against GIO's desktop-entry loader and the systemd
// autostart generator as a session would start the entry.
#include "shell/linux/xdg_autostart_run_key.h"
#include "shell/startup_launch.h"
#include "schtasks_tool.h"
#include "platform/process.h"
#include "support/file_helpers.h"
#include "support/platform_fakes.h"
#include "support/temp_dir.h"

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace velko::shell {
namespace {
namespace fs = std::filesystem;
using namespace std::string_literals;

const fs::path kExe = "/opt/Velko Helmdeck/velko-helmdeck";

TEST(XdgAutostart, ValueRoundTripsThroughTheDesktopEntry) {
    const char* paths[] = {"/opt/Velko Helmdeck/velko-helmdeck", "/home/a$b/100%/`x`\\y/velko-helmdeck",
                           "/home/ğüş/velko-helmdeck", "/opt/a\"b\\\"c\\/velko-helmdeck"};
    for (const char* exe : paths) {
        testing::TempDir temp;
        XdgAutostartRunKey key(temp.path() / "autostart");
        StartupSystem system{key, [&]() -> Result<fs::path> { return fs::path(exe); }};
        EXPECT_FALSE(startup_launch_get(system).value()) << "no folder, no value";
        auto on = start_at_login_apply(system, temp.path() / "m");
        ASSERT_TRUE(on.ok()) << on.message();
        EXPECT_TRUE(startup_launch_get(system).value()) << exe;
        auto off = start_at_login_set(system, temp.path() / "m", false);
        ASSERT_TRUE(off.ok()) << off.message();
        EXPECT_FALSE(fs::exists(key.entry_path(kRunValueName)));
    }
    testing::TempDir temp;
    XdgAutostartRunKey key(temp.path());
    StartupSystem system{key, [] { return Result<fs::path>(kExe); }};
    ASSERT_TRUE(start_at_login_apply(system, temp.path() / "m").ok());
    std::ifstream in(temp.path() / "velko-helmdeck.desktop");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("\nExec=\"/opt/Velko Helmdeck/velko-helmdeck\" --startup\n"), std::string::npos) << text;
    // An entry switched off by the desktop does not start the program, so it does not count.
    std::ofstream(temp.path() / "velko-helmdeck.desktop")
        << "[Desktop Entry]\nType=Application\nExec=\"/opt/Velko Helmdeck/velko-helmdeck\" --startup\nHidden=true\n";
    EXPECT_FALSE(startup_launch_get(system).value());
}

TEST(XdgAutostart, AnEntryAlreadyHoldingTheValueIsNotWrittenAgain) {
    testing::TempDir temp;
    XdgAutostartRunKey key(temp.path());
    StartupSystem system{key, [] { return Result<fs::path>(kExe); }};
    const fs::path entry = key.entry_path(kRunValueName);
    auto identity = [&] {
        struct stat st {};
        EXPECT_EQ(::lstat(entry.c_str(), &st), 0);
        return std::make_pair(st.st_ino, S_ISREG(st.st_mode));
    };
    ASSERT_TRUE(start_at_login_apply(system, temp.path() / "m").ok());
    const auto written = identity();
    ASSERT_TRUE(start_at_login_apply(system, temp.path() / "m").ok());
    EXPECT_EQ(identity(), written) << "a later start leaves the same entry in place";

    std::ifstream in(entry);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    // Any other entry of that name is replaced by the program's own: one switched off by the desktop,
    // one with more after it, and below, a link to a file that holds the same text.
    const std::string others[] = {text + "Hidden=true\n", text + "\n"};
    for (const std::string& other : others) {
        std::ofstream(entry, std::ios::trunc) << other;
        ASSERT_TRUE(start_at_login_apply(system, temp.path() / "m").ok());
        std::ifstream now(entry);
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(now)), {}), text);
    }
    fs::remove(entry);
    std::ofstream(temp.path() / "elsewhere") << text;
    fs::create_symlink(temp.path() / "elsewhere", entry);
    ASSERT_TRUE(start_at_login_apply(system, temp.path() / "m").ok());
    EXPECT_TRUE(identity().second) << "the link is replaced by the entry itself";
    EXPECT_TRUE(startup_launch_get(system).value());
}

// A stand-in for the installed program that writes the arguments it was started with.
fs::path install_recording_program(const fs::path& folder, const fs::path& log) {
    fs::create_directories(folder);
    const fs::path program = folder / "velko-helmdeck";
    testing::write_file(program, "#!/bin/sh\nprintf '%s\\n' \"$*\" > '" + log.string() + "'\n");
    fs::permissions(program, fs::perms::owner_all);
    return program;
}

// GIO loads the entry as a desktop session does and starts it; the program must really run.
void expect_gio_starts(const fs::path& entry, const fs::path& log) {
    fs::remove(log);
    // GIO would place the started program in a scope of the session's manager over the session bus:
    // a bus of nobody's, so the user's own is never used.
    testing::ScopedVariable bus{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (log.parent_path() / "no-bus").string()};
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
    ASSERT_NE(info, nullptr) << "GIO refuses the entry:\n" << testing::read_file(entry);
    GError* error = nullptr;
    const bool launched = g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error);
    g_object_unref(info);
    ASSERT_TRUE(launched) << (error ? error->message : "");
    // The program's line is whole once it ends; a loaded machine can take long to start a shell, and
    // longer still between the shell's creating the file and writing to it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string ran;
    while ((ran = testing::read_file(log)).find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(ran, "--startup\n") << testing::read_file(entry);
}

// The systemd autostart generator, run on this test's own folders, must make a unit of the entry
// whose program systemd finds and runs with the flag.
void expect_systemd_starts(const fs::path& config_home, const fs::path& scratch, const fs::path& entry) {
    const fs::path generator = "/usr/lib/systemd/user-generators/systemd-xdg-autostart-generator";
    ASSERT_TRUE(fs::exists(generator)) << "the systemd package brings it";
    const fs::path out = scratch / "generated";
    fs::remove_all(out);
    fs::create_directories(out);
    auto& processes = platform::system_process_runner();
    auto generated = processes.run({"/usr/bin/env",
                                    {"-i", "XDG_CONFIG_HOME=" + config_home.string(),
                                     "XDG_CONFIG_DIRS=" + (scratch / "no-system-config").string(), generator.string(),
                                     out.string(), out.string(), out.string()},
                                    std::nullopt});
    ASSERT_TRUE(generated.ok()) << generated.message();
    std::vector<fs::path> units;
    for (const auto& item : fs::directory_iterator(out))
        if (item.path().extension() == ".service") units.push_back(item.path());
    ASSERT_EQ(units.size(), 1u) << generated->standard_error << testing::read_file(entry);
    const std::string unit = testing::read_file(units[0]);
    EXPECT_NE(unit.find(" --startup\n"), std::string::npos) << unit;
    auto verified = processes.run({"/usr/bin/systemd-analyze", {"verify", "--man=no", units[0].string()}, std::nullopt});
    ASSERT_TRUE(verified.ok()) << verified.message();
    EXPECT_EQ(verified->exit_code, 0) << verified->standard_error << unit;
    EXPECT_EQ(verified->standard_error, "") << unit;
}

TEST(XdgAutostart, BothSessionStartersRunTheProgramAtAnyInstallPath) {
    const char* folders[] = {"Velko Helmdeck", "100%", "%h", "back\\slash", "it's", "a$b", "$HOME", "tick`x",
                             "semi;colon", "çatı", "say \"hi\"", "ends\\\"", "all !#&()*+,-.:;<=>?@[]^_{|}~ %\\$'`\"ğ"};
    for (const char* folder : folders) {
        SCOPED_TRACE(folder);
        testing::TempDir temp;
        const fs::path log = temp.path() / "ran.log";
        const fs::path program = install_recording_program(temp.path() / "opt" / folder, log);
        XdgAutostartRunKey key(temp.path() / "config" / "autostart");
        StartupSystem system{key, [&] { return Result<fs::path>(program); }};
        auto on = start_at_login_apply(system, temp.path() / "m");
        ASSERT_TRUE(on.ok()) << on.message();
        EXPECT_TRUE(startup_launch_get(system).value());
        expect_gio_starts(key.entry_path(kRunValueName), log);
        expect_systemd_starts(temp.path() / "config", temp.path(), key.entry_path(kRunValueName));
    }
}

TEST(XdgAutostart, TheProgramLinkFollowsTheProgramAndGoesWithTheEntry) {
    testing::TempDir temp;
    const fs::path log = temp.path() / "ran.log";
    XdgAutostartRunKey key(temp.path() / "autostart");
    fs::path program = install_recording_program(temp.path() / "100%", log);
    StartupSystem system{key, [&] { return Result<fs::path>(program); }};
    ASSERT_TRUE(start_at_login_apply(system, temp.path() / "m").ok());
    const fs::path link = key.program_link(kRunValueName);
    EXPECT_EQ(fs::read_symlink(link), program);

    // Moved to another such folder: the next start points the link at it; the old one no longer counts.
    const fs::path old_program = program;
    program = install_recording_program(temp.path() / "200%", log);
    EXPECT_FALSE(startup_launch_get(system).value());
    ASSERT_TRUE(start_at_login_apply(system, temp.path() / "m").ok());
    EXPECT_EQ(fs::read_symlink(link), program);
    expect_gio_starts(key.entry_path(kRunValueName), log);
    program = old_program;
    EXPECT_FALSE(startup_launch_get(system).value()) << "the link leads to the other program";

    program = temp.path() / "plain" / "velko-helmdeck";
    ASSERT_TRUE(start_at_login_apply(system, temp.path() / "m").ok());
    EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << "a plain path needs no link";
    program = temp.path() / "100%" / "velko-helmdeck";
    ASSERT_TRUE(start_at_login_apply(system, temp.path() / "m").ok());
    ASSERT_TRUE(start_at_login_set(system, temp.path() / "m", false).ok());
    EXPECT_FALSE(fs::exists(key.entry_path(kRunValueName)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(link.parent_path()))) << "switching off removes the link and its folder";
}

// Where the link beside the entry would not be plain either, nothing could start the program: the
// setting is refused instead of showing on.
TEST(XdgAutostart, AProgramNoStarterCanRunIsRefused) {
    testing::TempDir temp;
    XdgAutostartRunKey key(temp.path() / "50%" / "autostart");
    StartupSystem system{key, [&] { return Result<fs::path>(temp.path() / "opt$" / "velko-helmdeck"); }};
    auto on = startup_launch_set(system, Result<fs::path>(temp.path() / "m"), true);
    ASSERT_FALSE(on.ok());
    EXPECT_EQ(on.message(), "Windows başlangıç kaydı yazma başarısız: oturum başlatıcıları bu klasördeki programı "
                            "çalıştıramaz (os error 8)");
    EXPECT_FALSE(startup_launch_get(system).value());
    EXPECT_FALSE(fs::exists(key.entry_path(kRunValueName)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(key.program_link(kRunValueName))));
}

TEST(XdgAutostart, ExecLineRoundTrips) {
    EXPECT_EQ(value_from_exec_line(exec_line_from_value("\"/a b/$c%d\\e\" --startup")), "\"/a b/$c%d\\e\" --startup");
}

// The user's manager of a test: its private socket in the test's runtime folder, and systemctl
// answering show-environment with the variables it was started with.
class FakeManager : public platform::ProcessRunner {
public:
    explicit FakeManager(std::string shown) : shown_(std::move(shown)) {}
    Result<platform::ProcessOutput> run(const platform::ProcessRequest& request) override {
        const auto& arguments = request.arguments;
        if (!arguments.empty() && arguments.back() == "show-environment") {
            ++asked;
            return platform::ProcessOutput{0, shown_, ""};
        }
        return platform::ProcessOutput{};
    }
    Result<void> start_detached(const platform::ProcessRequest&) override { return make_error("not used"); }

    int asked = 0;  // show-environment questions

private:
    std::string shown_;
};

// The runtime folder of a test's user manager: its private socket, as a running one leaves it.
fs::path manager_runtime(const fs::path& dir) {
    const fs::path runtime = dir / "runtime";
    fs::create_directories(runtime / "systemd");
    testing::write_file(runtime / "systemd" / "private", "");
    fs::permissions(runtime, fs::perms::owner_all);
    return runtime;
}

// One key serves a whole program run, and applying the preference at each start opens, writes and
// reads it back: the manager (a systemctl started for each question) is asked once for all of it.
TEST(XdgAutostart, TheUserManagerIsAskedOnceForTheKeysLife) {
    testing::TempDir dir;
    FakeManager manager("HOME=" + (dir.path() / "account").string() + "\n");
    user_places::UserEnvironment user;
    user.xdg_runtime_dir = manager_runtime(dir.path()).string();
    user.account_home = dir.path() / "account";
    user.uid = ::getuid();
    user.systemctl = "/usr/bin/systemctl";
    user.processes = &manager;
    XdgAutostartRunKey key([user] { return user; });
    StartupSystem system{key, [] { return Result<fs::path>("/opt/velko/velko-helmdeck"); }};
    const fs::path maintenance = dir.path() / "maintenance";
    const fs::path entry = dir.path() / "account" / ".config" / "autostart" / "velko-helmdeck.desktop";

    ASSERT_TRUE(start_at_login_apply(system, maintenance).value());
    EXPECT_TRUE(fs::exists(entry));
    EXPECT_TRUE(startup_launch_get(system).value());
    EXPECT_FALSE(startup_launch_set(system, Result<fs::path>(maintenance), false).value());
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_TRUE(startup_launch_set(system, Result<fs::path>(maintenance), true).value());
    EXPECT_TRUE(fs::exists(entry));
    EXPECT_EQ(manager.asked, 1);
}

// Every file of the user's own that another program reads and this code looks for by an environment
// variable: written from a shell whose XDG_CONFIG_HOME and HOME are not the reader's, it is where the
// reader reads; switched off or removed from any other shell of the user, it is gone from everywhere.
TEST(UserPlaces, WhatOneShellWritesIsWhereTheReaderReadsAndAnyShellRemovesIt) {
    struct Shell {
        std::optional<std::string> xdg_config_home, home;  // under the test's folder
    };
    struct Member {
        const char* name;
        const char* relative;  // below a configuration home
        const char* file;
        std::function<void(const user_places::UserEnvironment&)> write, remove;
    };
    const fs::path program = "/opt/velko/velko-helmdeck";
    const Member members[] = {
        {"start_at_log_on", "autostart", "velko-helmdeck.desktop",
         [&](const user_places::UserEnvironment& user) {
             XdgAutostartRunKey key([user] { return user; });
             StartupSystem system{key, [&] { return Result<fs::path>(program); }};
             auto written = run_value_write(system, true);
             EXPECT_TRUE(written.ok()) << written.message();
         },
         [&](const user_places::UserEnvironment& user) {
             XdgAutostartRunKey key([user] { return user; });
             StartupSystem system{key, [&] { return Result<fs::path>(program); }};
             auto removed = run_value_write(system, false);
             EXPECT_TRUE(removed.ok()) << removed.message();
         }},
        {"scheduled_task", "systemd/user", "schtasks-velko-helmdeck-maintenance-ab.timer",
         [](const user_places::UserEnvironment& user) {
             const std::vector<std::string> create = {"/Create", "/TN", "Velko Helmdeck Maintenance-ab", "/TR",
                                                      "\"/opt/velko/velko-maintenance-agent\" --check-once", "/SC",
                                                      "HOURLY", "/MO", "4", "/F"};
             auto created = schtasks::run_schtasks(create, *schtasks::user_stores({user, std::nullopt, {}}), 1, 2);
             EXPECT_EQ(created.exit_code, 0) << created.standard_error;
         },
         [](const user_places::UserEnvironment& user) {
             const std::vector<std::string> remove = {"/Delete", "/TN", "Velko Helmdeck Maintenance-ab", "/F"};
             auto removed = schtasks::run_schtasks(remove, *schtasks::user_stores({user, std::nullopt, {}}), 0, 0);
             EXPECT_EQ(removed.exit_code, 0) << removed.standard_error;
         }},
    };
    struct Case {
        const char* name;
        const char* manager_shows;  // "@" stands for the test's folder
        Shell writer, remover;
        const char* reader_home;  // where the file is after the write, below the test's folder
    } cases[] = {
        {"manager_with_the_account_home", "HOME=@/account\nLANG=C.UTF-8\n", {"@/a", "@/shell"}, {"@/b", std::nullopt}, "account/.config"},
        {"manager_with_its_own_config", "HOME=@/account\nXDG_CONFIG_HOME=$'@/its config'\n", {std::nullopt, std::nullopt},
         {"@/b", "@/account"}, "its config"},
        {"manager_without_home", "LANG=C\n", {"@/a", std::nullopt}, {std::nullopt, "@/shell"}, "account/.config"},
    };
    auto under = [](const fs::path& folder, const std::optional<std::string>& text) -> std::optional<std::string> {
        if (!text) return std::nullopt;
        std::string out = *text;
        for (auto at = out.find('@'); at != std::string::npos; at = out.find('@', at + 1)) out.replace(at, 1, folder.string());
        return out;
    };
    for (const auto& member : members) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(member.name) + " / " + c.name);
            testing::TempDir dir;
            const fs::path runtime = manager_runtime(dir.path());
            FakeManager manager(*under(dir.path(), std::string(c.manager_shows)));
            auto shell = [&](const Shell& of) {
                user_places::UserEnvironment user;
                user.xdg_config_home = under(dir.path(), of.xdg_config_home);
                user.home = under(dir.path(), of.home);
                user.xdg_runtime_dir = runtime.string();
                user.account_home = dir.path() / "account";
                user.uid = ::getuid();
                user.systemctl = "/usr/bin/systemctl";
                user.processes = &manager;
                return user;
            };
            member.write(shell(c.writer));
            std::vector<fs::path> found;
            for (const auto& item : fs::recursive_directory_iterator(dir.path()))
                if (item.path().filename() == member.file) found.push_back(item.path());
            EXPECT_EQ(found, std::vector<fs::path>{dir.path() / c.reader_home / member.relative / member.file});

            // A copy an earlier run left in a folder the removing shell names goes too.
            const auto remover = shell(c.remover);
            for (const auto& folder : user_places::config_places(std::nullopt, remover, member.relative)) {
                fs::create_directories(folder);
                testing::write_file(folder / member.file, "[Desktop Entry]\n");
            }
            member.remove(remover);
            for (const auto& item : fs::recursive_directory_iterator(dir.path()))
                EXPECT_NE(item.path().filename(), member.file) << item.path();
        }
    }
}

// Every folder made for the desktop's own files is the user's alone whatever the umask: under a
// umask of 000 another local user could otherwise put an entry of their own in it, run as the user at
// the next log-on. A folder that was there is left as it is; the files keep the desktop's 0644.
TEST(DesktopFiles, EveryFolderMadeForThemIsPrivateWhateverTheUmask) {
    struct Member {
        const char* name;
        std::function<void(const fs::path& config)> write;
        std::vector<fs::path> made;   // below the configuration home, which is made too
        std::vector<fs::path> files;
    };
    auto start_at_log_on = [](const fs::path& exe) {
        return [exe](const fs::path& config) {
            XdgAutostartRunKey key(config / "autostart");
            StartupSystem system{key, [&] { return Result<fs::path>(exe); }};
            auto on = start_at_login_apply(system, config.parent_path() / "m");
            ASSERT_TRUE(on.ok()) << on.message();
        };
    };
    const Member members[] = {
        {"autostart entry", start_at_log_on("/opt/velko/velko-helmdeck"), {"autostart"}, {"autostart/velko-helmdeck.desktop"}},
        {"program link", start_at_log_on("/opt/100%/velko-helmdeck"), {"autostart", "autostart/velko-helmdeck.program"},
         {"autostart/velko-helmdeck.desktop"}},
        {"scheduled task units",
         [](const fs::path& config) {
             platform::RecordingProcessRunner runner;
             auto store = schtasks::systemd_user_store(config / "systemd" / "user", "/usr/bin/systemctl", runner);
             const std::vector<std::string> create = {"/Create", "/TN", "Velko Helmdeck Maintenance-ab", "/TR",
                                                      "\"/opt/velko/velko-maintenance-agent\" --check-once", "/SC",
                                                      "HOURLY", "/MO", "4", "/F"};
             auto created = schtasks::run_schtasks(create, *store, 1, 2);
             ASSERT_EQ(created.exit_code, 0) << created.standard_error;
         },
         {"systemd", "systemd/user"},
         {"systemd/user/schtasks-velko-helmdeck-maintenance-ab.service",
          "systemd/user/schtasks-velko-helmdeck-maintenance-ab.timer"}},
    };
    for (const Member& member : members) {
        for (const mode_t mask : {0000, 0022, 0077}) {
            for (const bool config_there : {false, true}) {
                SCOPED_TRACE(std::string(member.name) + ", umask 0" + std::to_string(mask / 8 % 8) +
                             std::to_string(mask % 8) + (config_there ? ", the configuration home there, 0755" : ""));
                testing::TempDir temp;
                const fs::path config = temp.path() / "home" / "config";
                if (config_there) {
                    fs::create_directories(config);
                    fs::permissions(config, fs::perms(0755));
                }
                const mode_t old_umask = ::umask(mask);
                member.write(config);
                ::umask(old_umask);
                auto mode = [](const fs::path& path) {
                    struct stat info {};
                    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
                    return info.st_mode & 07777;
                };
                EXPECT_EQ(mode(config), config_there ? 0755u : 0700u);
                if (!config_there) {
                    EXPECT_EQ(mode(config.parent_path()), 0700u);
                }
                for (const fs::path& folder : member.made) EXPECT_EQ(mode(config / folder), 0700u) << folder;
                for (const fs::path& file : member.files) EXPECT_EQ(mode(config / file), 0644u & ~mask) << file;
            }
        }
    }
}

}  // namespace
}  // namespace velko::shell
