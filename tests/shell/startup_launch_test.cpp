/*
 * Checks the start-at-log-on setting against a fake Run key and a real temporary folder. Two
 * pieces of state have to agree: the Run value that starts the program, and a marker file whose
 * presence means the choice is off. Applying at a start reads the marker and brings the value in
 * line with it, setting changes the value and then the marker, and getting compares the stored
 * value with the command line of the current executable. The failure tests break one step at a
 * time and look at both the error text and what is left behind.
 */
#include "support/run_key_fake.h"
#include "shell/startup_launch.h"
#include "platform/process.h"
#include "support/file_helpers.h"
#include "support/temp_dir.h"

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

// The space in the path is deliberate: without the quotes in kExpected the command line would
// split there.
const fs::path kExe = "/opt/Velko Helmdeck/velko-helmdeck";
// Holds no terminating NUL; tests that need the stored form add it themselves.
const std::u16string kExpected = u"\"/opt/Velko Helmdeck/velko-helmdeck\" --startup";

// The member order matters: system is built from key, and folder from temp. The lambda captures
// this and reads exe at each call, so a test may change exe after construction, but a Rig must not
// be copied or moved. The maintenance folder is not created here.
struct Rig {
    FakeRunKey key;
    fs::path exe = kExe;
    StartupSystem system{key, [this]() -> Result<fs::path> { return exe; }};
    testing::TempDir temp;
    fs::path folder = temp.path() / "maintenance";

    // Only existence is asked, so a folder of that name counts too.
    bool marker() const { return fs::exists(folder / kStartAtLoginMarker); }
    bool value_present() const { return key.values.count(std::u16string(kRunValueName)) != 0; }
};

TEST(StartAtLogin, FreshInstallRegistersAndSetRoundTrips) {
    Rig rig;
    auto applied = start_at_login_apply(rig.system, rig.folder);
    ASSERT_TRUE(applied.ok()) << applied.message();
    EXPECT_TRUE(applied.value());
    const auto& stored = rig.key.values.at(std::u16string(kRunValueName));
    EXPECT_EQ(stored.type, RunValueType::sz);
    EXPECT_EQ(stored.data, kExpected + u'\0');
    // The byte count includes the terminating NUL: 46 characters and the NUL are 47 UTF-16 units,
    // so 94 bytes.
    EXPECT_EQ(stored.bytes, 2 * (kExpected.size() + 1));
    EXPECT_FALSE(fs::exists(rig.folder)) << "apply must not create the folder";
    EXPECT_TRUE(startup_launch_get(rig.system).value());

    auto off = startup_launch_set(rig.system, Result<fs::path>(rig.folder), false);
    ASSERT_TRUE(off.ok()) << off.message();
    EXPECT_FALSE(off.value());
    EXPECT_FALSE(rig.value_present());
    EXPECT_TRUE(rig.marker());
    // The file's existence alone carries the choice, so it is left empty.
    EXPECT_EQ(fs::file_size(rig.folder / kStartAtLoginMarker), 0u);

    ASSERT_TRUE(start_at_login_apply(rig.system, rig.folder).ok());
    EXPECT_FALSE(rig.value_present()) << "the next start keeps the value absent";

    auto on = startup_launch_set(rig.system, Result<fs::path>(rig.folder), true);
    ASSERT_TRUE(on.ok()) << on.message();
    EXPECT_TRUE(on.value());
    EXPECT_FALSE(rig.marker());
    EXPECT_TRUE(rig.value_present());
    EXPECT_EQ(rig.key.open_handles, 0) << "every opened key is closed";
}

// Trailing NULs do not matter for a match, but the type, the letter case of the path and the flag
// do.
TEST(StartAtLogin, StoredValueMatchingRules) {
    struct Case {
        const char* name;
        std::u16string data;
        RunValueType type;
        // With -1 the exact text of 94 bytes is reported as 93, which cannot be whole UTF-16
        // units.
        int extra_bytes;  // added to the honest byte count
        bool matches;
    };
    const Case cases[] = {
        {"exact", kExpected + u'\0', RunValueType::sz, 0, true},
        {"extra trailing NULs", kExpected + u"\0\0\0"s, RunValueType::sz, 0, true},
        {"no terminating NUL", kExpected, RunValueType::sz, 0, true},
        {"expand string type", kExpected + u'\0', RunValueType::expand_sz, 0, false},
        {"odd byte count", kExpected + u'\0', RunValueType::sz, -1, false},
        {"path differs in case", u"\"/opt/velko helmdeck/velko-helmdeck\" --startup"s + u'\0', RunValueType::sz, 0, false},
        {"without the flag", u"\"/opt/Velko Helmdeck/velko-helmdeck\""s + u'\0', RunValueType::sz, 0, false},
        {"empty", u""s, RunValueType::sz, 0, false},
    };
    for (const Case& c : cases) {
        Rig rig;
        FakeRunKey::Value value;
        value.type = c.type;
        value.data = c.data;
        value.bytes = static_cast<std::uint32_t>(c.data.size() * 2 + c.extra_bytes);
        rig.key.values[std::u16string(kRunValueName)] = value;
        auto got = startup_launch_get(rig.system);
        ASSERT_TRUE(got.ok()) << c.name << ": " << got.message();
        EXPECT_EQ(got.value(), c.matches) << c.name;
        // No marker exists in this Rig, so the choice is on and applying must replace whatever did
        // not match.
        if (!c.matches) {
            ASSERT_TRUE(start_at_login_apply(rig.system, rig.folder).ok()) << c.name;
            EXPECT_TRUE(startup_launch_get(rig.system).value()) << c.name << ": the next start rewrites it";
        }
    }
    // A missing key reads as off, not as an error.
    Rig no_key;
    no_key.key.key_exists = false;
    EXPECT_FALSE(startup_launch_get(no_key.system).value());
}

TEST(StartAtLogin, RegistryFailuresGiveTheirTexts) {
    // The enable flag of each row is chosen so that the call really reaches the failing operation:
    // removal happens only when switching off, creating and writing only when switching on.
    struct Case {
        RunKeyOp op;
        bool enable;
        const char* text;
    };
    const Case cases[] = {
        {RunKeyOp::open, false, "Windows başlangıç kaydı açma başarısız: Erişim engellendi. (os error 5)"},
        {RunKeyOp::query, true, "Windows başlangıç kaydı okuma başarısız: Erişim engellendi. (os error 5)"},
        {RunKeyOp::read, true, "Windows başlangıç kaydı okuma başarısız: Erişim engellendi. (os error 5)"},
        {RunKeyOp::create, true, "Windows başlangıç kaydı oluşturma başarısız: Erişim engellendi. (os error 5)"},
        {RunKeyOp::set, true, "Windows başlangıç kaydı yazma başarısız: Erişim engellendi. (os error 5)"},
        {RunKeyOp::remove, false, "Windows başlangıç kaydı silme başarısız: Erişim engellendi. (os error 5)"},
    };
    for (const Case& c : cases) {
        Rig rig;
        // The value is there beforehand so that removal has something to delete.
        rig.key.put_text(kRunValueName, kExpected);
        rig.key.failures[c.op] = 5;
        auto result = startup_launch_set(rig.system, Result<fs::path>(rig.folder), c.enable);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.message(), c.text);
        EXPECT_FALSE(rig.marker()) << c.text << ": the marker is not touched";
        EXPECT_EQ(rig.key.open_handles, 0) << c.text;
    }
    // No operation reports a failure here; only reading the value back after the write can show
    // that it was lost.
    Rig dropped;
    dropped.key.drop_writes = true;
    auto unverified = start_at_login_apply(dropped.system, dropped.folder);
    ASSERT_FALSE(unverified.ok());
    EXPECT_EQ(unverified.message(), "Windows başlangıç kaydı doğrulanamadı");
}

TEST(StartAtLogin, OnlyTheInstalledExecutableRegisters) {
    // The file name is compared without regard to case, unlike the path in a stored value.
    const char* installed_names[] = {"/opt/x/velko-helmdeck", "/opt/x/VELKO-HELMDECK"};
    for (const char* exe : installed_names) {
        Rig rig;
        rig.exe = exe;
        EXPECT_TRUE(start_at_login_apply(rig.system, rig.folder).ok()) << exe;
    }
    // A longer name, a path that is not absolute, an added extension and a path with no file name
    // are each refused.
    const char* foreign[] = {"/opt/x/velko-helmdeck-dev", "velko-helmdeck", "/opt/x/velko-helmdeck.exe", "/"};
    for (const char* exe : foreign) {
        Rig rig;
        rig.exe = exe;
        rig.key.put_text(kRunValueName, u"\"/old/velko-helmdeck\" --startup");
        fs::create_directories(rig.folder);
        std::ofstream(rig.folder / kStartAtLoginMarker).put('\0');
        // The braced list is evaluated left to right: get, apply, then set. All three refuse with
        // the same text, yet the old value must be gone afterwards because the marker says off.
        for (auto result : {startup_launch_get(rig.system), start_at_login_apply(rig.system, rig.folder),
                            startup_launch_set(rig.system, Result<fs::path>(rig.folder), true)}) {
            ASSERT_FALSE(result.ok()) << exe;
            EXPECT_EQ(result.message(), "Windows başlangıcına yalnız kurulu Velko Control eklenebilir") << exe;
        }
        EXPECT_FALSE(rig.value_present()) << exe << ": with the choice off the old value is still deleted";
    }
    // A quote in the path is written as the command-line rules write it inside quotes: backslashes
    // that precede it doubled, then \".
    Rig quoted;
    // The first quote becomes \" in the value. The second already has a backslash before it, which
    // is doubled before the quote gets its own, giving three backslashes and the quote.
    quoted.exe = "/opt/a\"b\\\"c/velko-helmdeck";
    ASSERT_TRUE(start_at_login_apply(quoted.system, quoted.folder).ok());
    EXPECT_EQ(quoted.key.values.at(std::u16string(kRunValueName)).data,
              u"\"/opt/a\\\"b\\\\\\\"c/velko-helmdeck\" --startup"s + u'\0');
    EXPECT_TRUE(startup_launch_get(quoted.system).value());
    Rig unknown;
    unknown.system.executable_path = []() -> Result<fs::path> { return Error("Velko Control executable yolu bulunamadı: x"); };
    EXPECT_EQ(start_at_login_apply(unknown.system, unknown.folder).message(), "Velko Control executable yolu bulunamadı: x");
}

TEST(StartAtLogin, MarkerAndFolderFailures) {
    Rig folder_marker;
    // A folder in the marker's place makes the choice unreadable, so neither apply nor set may
    // guess it.
    fs::create_directories(folder_marker.folder / kStartAtLoginMarker);
    folder_marker.key.put_text(kRunValueName, kExpected);
    EXPECT_EQ(start_at_login_apply(folder_marker.system, folder_marker.folder).message(),
              "başlangıç tercihi işaretçisi geçersiz");
    EXPECT_EQ(startup_launch_set(folder_marker.system, Result<fs::path>(folder_marker.folder), false).message(),
              "başlangıç tercihi işaretçisi geçersiz");
    EXPECT_TRUE(folder_marker.value_present()) << "an unreadable choice leaves the value alone";
    // Getting does not consult the marker, so it still answers.
    EXPECT_TRUE(startup_launch_get(folder_marker.system).value());

    Rig no_folder;
    // The error that stands in for the folder is handed back unchanged.
    EXPECT_EQ(startup_launch_set(no_folder.system, Result<fs::path>(Error("LOCALAPPDATA tanımlı değil")), true).message(),
              "LOCALAPPDATA tanımlı değil");
    EXPECT_TRUE(startup_launch_get(no_folder.system).ok());

    // The folder cannot be created: the Run value goes back to what the marker still says (on).
    Rig blocked;
    // A regular file as the parent makes creating the folder fail with ENOTDIR, which is 20 on
    // Linux.
    std::ofstream(blocked.temp.path() / "file").put('x');
    blocked.folder = blocked.temp.path() / "file" / "maintenance";
    blocked.key.put_text(kRunValueName, kExpected);
    auto result = startup_launch_set(blocked.system, Result<fs::path>(blocked.folder), false);
    ASSERT_FALSE(result.ok());
    // rfind from position 0 tests for a prefix; the text between it and the error number is left
    // open.
    EXPECT_EQ(result.message().rfind("başlangıç tercihi dizini oluşturulamadı: ", 0), 0u) << result.message();
    EXPECT_NE(result.message().find("(os error 20)"), std::string::npos) << result.message();
    EXPECT_TRUE(blocked.value_present()) << "the value is restored";
}

}  // namespace
}  // namespace velko::shell
