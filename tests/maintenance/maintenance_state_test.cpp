/*
 * Tests the maintenance state file from its text form up to two programs writing it at once.
 * Records go through the JSON reader and writer as plain strings first, then through load and save
 * on temporary folders, where state.json sits beside a lock file and a damaged copy. A writer
 * loads a state, changes it inside a StateEdit and saves; the save re-reads the file under the
 * lock and merges, so the concurrency tests fix the order of load, change and save between
 * writers. Fake environment, random source and clock make new states predictable. The last tests
 * cover the atomic replace, the agent mutex and the clock conversion.
 */
#include "maintenance/maintenance_state.h"
#include "support/platform_fakes.h"
#include "release_documents.h"
#include "support/file_helpers.h"
#include "support/maintenance_folder.h"
#include "support/temp_dir.h"

#include "core/hex.h"
#include "core/sha256.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velko::maintenance {
namespace {

namespace stdfs = std::filesystem;

// Same 64 characters as the rolloutSeed spelled out in kFullState. A seed has to be 64 hex digits
// to pass the load contract, so shortening this breaks the load tests that use it.
const std::string kSeed(64, 'c');

using testing::read_file;
using testing::write_file;
// The expected lists are written in name order, and they are compared whole, so a stray temporary
// file left in a folder fails the test as well.
const auto entries = testing::folder_entries;

// ---------------------------------------------------------------------------------------------
// Folder

struct FolderCase {
    const char* name;
    // Set one by one on an empty fake environment. A variable missing here is unset, while one
    // paired with "" is set but empty; the cases use both.
    std::vector<std::pair<std::string, std::string>> variables;
    const char* expected;  // nullptr: no folder
};

class MaintenanceFolder : public ::testing::TestWithParam<FolderCase> {};

// Checks the order of fallback: LOCALAPPDATA, then XDG_DATA_HOME, then HOME. The path is only
// computed, so the folders named in the cases need not exist.
TEST_P(MaintenanceFolder, FollowsTheLocalAppDataFolder) {
    platform::FakeEnvironment environment;
    for (const auto& [name, value] : GetParam().variables) environment.set(name, value);
    auto folder = maintenance_dir(environment);
    if (GetParam().expected) {
        ASSERT_TRUE(folder) << folder.message();
        EXPECT_EQ(*folder, GetParam().expected);
    } else {
        ASSERT_FALSE(folder);
        // The text names LOCALAPPDATA even when the fallbacks were tried and found empty too.
        EXPECT_EQ(folder.message(), "LOCALAPPDATA tanımlı değil");
    }
}

// An empty variable counts as unset: with LOCALAPPDATA "" and XDG_DATA_HOME "/x" the result starts
// at /x. HOME is the one base that gets .local/share added before the common tail, so "/home/a"
// becomes "/home/a/.local/share/..." while "/p/Local" is used as it stands.
INSTANTIATE_TEST_SUITE_P(
    Cases, MaintenanceFolder,
    ::testing::Values(FolderCase{"localappdata", {{"LOCALAPPDATA", "/p/Local"}, {"HOME", "/h"}},
                                 "/p/Local/Velko Sim Racing/Helmdeck/maintenance"},
                      FolderCase{"empty_localappdata_uses_xdg", {{"LOCALAPPDATA", ""}, {"XDG_DATA_HOME", "/x"}},
                                 "/x/Velko Sim Racing/Helmdeck/maintenance"},
                      FolderCase{"home", {{"HOME", "/home/a"}}, "/home/a/.local/share/Velko Sim Racing/Helmdeck/maintenance"},
                      FolderCase{"none", {{"LOCALAPPDATA", ""}, {"HOME", ""}}, nullptr}),
    [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------
// Records: written form and reader

// Every member present, nested records, a map out of order in memory terms, escapes and non-ASCII.
const char* const kFullState = R"({
  "schemaVersion": "velko-maintenance-state/v1",
  "agentVersion": "1.2.25",
  "rolloutSeed": "cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc",
  "lastCheckUnix": 1772366400,
  "lastResult": "staged-ready-to-apply",
  "readyUpdate": {
    "releaseId": "helmdeck-1.3.0-stable",
    "version": "1.3.0",
    "artifactPath": "/home/a/.local/share/Velko Sim Racing/Helmdeck/maintenance/staging/helmdeck-1.3.0-stable.ready",
    "artifactSize": 1048576,
    "artifactSha256": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
    "sarvoSignature": "c2lnbmF0dXJl",
    "installerPath": "C:\\Users\\ayşe\\setup \"x\".exe",
    "installerType": "nsis",
    "installerSize": 18446744073709551615,
    "installerSha256": "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb",
    "stagedAtUnix": 0,
    "authenticodeRequired": false,
    "artifactSignatureVerified": true,
    "authenticodeVerified": false,
    "releaseEnvelope": {
      "schemaVersion": "velko-app-release/v1",
      "payload": {
        "releaseId": "helmdeck-1.3.0-stable",
        "channel": "stable",
        "version": "1.3.0",
        "publishedAt": "2026-03-01T12:00:00Z",
        "expiresAt": null,
        "target": "windows",
        "arch": "x86_64",
        "minAgentVersion": null,
        "rolloutPercent": 50,
        "installPolicy": "stage-and-apply-before-next-gui-launch",
        "releaseNotes": "satır\nsekme\t\u001f\u007f/",
        "artifact": {
          "url": "https://downloads.example.test/a.exe",
          "size": 1048576,
          "sha256": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
          "sarvoSignature": "c2lnbmF0dXJl",
          "authenticodeRequired": false
        }
      },
      "signature": {
        "algorithm": "ed25519",
        "keyId": "app-release-production-1",
        "canonicalization": "RFC8785",
        "value": "AAAA"
      }
    }
  },
  "applyAttempts": 255,
  "lastApplyAttemptUnix": null,
  "shownNotifications": {
    "": 0,
    "a": 4294967295,
    "ab": 1,
    "b": 2,
    "ç": 3
  },
  "lastNotificationCheckUnix": 1772366401,
  "lastNotificationResult": "notifications-shown"
})";

// Expects the escape to be in the text: without it find gives npos and replace throws. Only the
// first occurrence is changed.
std::string without_escaped_7f(std::string text) {
    // The writer puts U+007F out raw; the golden text spells it as an escape for readability.
    const std::string escape = "\\u007f";
    // Six characters of escape become the single byte 0x7F, so the result is five bytes shorter
    // than the literal.
    text.replace(text.find(escape), escape.size(), "\x7f");
    return text;
}

// Byte equality pins the key order, the two-space indent, nulls written out and the choice of
// escapes: U+001F stays an escape, while "/" and non-ASCII letters go out raw. The numbers sit at
// the top of their ranges: 255 for u8, 4294967295 for u32 and 18446744073709551615 for u64, so a
// detour through a signed or floating type would show up here.
TEST(StateRecords, ReadAndWriteAgainGivesTheSameBytes) {
    const std::string golden = without_escaped_7f(kFullState);
    auto state = read_maintenance_state(golden);
    ASSERT_TRUE(state) << state.message();
    // In the written map this key comes after "b" because names are ordered by their bytes, and
    // the first UTF-8 byte of "ç" (0xC3) is above the ASCII letters.
    EXPECT_EQ(state->shownNotifications.at("ç"), 3u);
    ASSERT_TRUE(state->readyUpdate && state->readyUpdate->releaseEnvelope);
    EXPECT_EQ(state->readyUpdate->installerPath, "C:\\Users\\ayşe\\setup \"x\".exe");
    EXPECT_EQ(write_maintenance_state(*state), golden);
}

// Member order and surrounding white space in the input do not matter; the output has the fixed
// order and no line feed at its end. A name repeated inside the notifications map is allowed and
// the last value wins: b is 1, then 9, and 9 is written. A repeated member of the record itself is
// refused instead, as the seed_twice case shows.
TEST(StateRecords, SparseFileIsNormalisedWithEveryKey) {
    auto state = read_maintenance_state(
        "\r\n\t {\"shownNotifications\": {\"b\": 1, \"a\": 7, \"b\": 9}, \"lastResult\": \"x\", \"rolloutSeed\": \"s\","
        " \"agentVersion\": \"1\", \"schemaVersion\": \"v\", \"readyUpdate\": null} \n");
    ASSERT_TRUE(state) << state.message();
    EXPECT_EQ(write_maintenance_state(*state), R"({
  "schemaVersion": "v",
  "agentVersion": "1",
  "rolloutSeed": "s",
  "lastCheckUnix": null,
  "lastResult": "x",
  "readyUpdate": null,
  "applyAttempts": 0,
  "lastApplyAttemptUnix": null,
  "shownNotifications": {
    "a": 7,
    "b": 9
  },
  "lastNotificationCheckUnix": null,
  "lastNotificationResult": ""
})");
}

// Exactly 80 characters long, and the columns in the fault table rest on that. After the opening
// brace it ends at column 81, so text appended to it starts at column 82. Any edit here shifts
// those expected columns.
const std::string kRequired =
    R"("schemaVersion": "v", "agentVersion": "1", "rolloutSeed": "s", "lastResult": "x")";
// The twelve members a staged update cannot do without. Left out are installerSize,
// installerSha256 and releaseEnvelope, which have defaults. The line breaks inside are harmless
// because this text is not used where a column is checked.
const std::string kReadyRequired =
    R"("releaseId": "r", "version": "1", "artifactPath": "p", "artifactSize": 1, "artifactSha256": "h",
 "sarvoSignature": "g", "installerPath": "i", "installerType": "msi", "stagedAtUnix": 2,
 "authenticodeRequired": false, "artifactSignatureVerified": true, "authenticodeVerified": false)";

// Absent members take a zero, an empty text, an empty map or no value according to their type.
// Records may also be given as arrays, where a value is known by its position alone.
TEST(StateRecords, DefaultsOfAbsentMembers) {
    auto state = read_maintenance_state("{" + kRequired + ", \"readyUpdate\": {" + kReadyRequired + "}}");
    ASSERT_TRUE(state) << state.message();
    EXPECT_EQ(state->applyAttempts, 0);
    EXPECT_EQ(state->lastNotificationResult, "");
    EXPECT_TRUE(state->shownNotifications.empty());
    EXPECT_EQ(state->lastCheckUnix, std::nullopt);
    ASSERT_TRUE(state->readyUpdate);
    EXPECT_EQ(state->readyUpdate->installerSize, 0u);
    EXPECT_EQ(state->readyUpdate->installerSha256, "");
    EXPECT_EQ(state->readyUpdate->releaseEnvelope, std::nullopt);
    EXPECT_EQ(state->readyUpdate->installerType, "msi");

    // Array forms: the first six state values, the first eight of a staged update plus the defaults.
    auto array = read_maintenance_state(R"(["v", "1", "s", null, "x", ["r", "1", "p", 1, "h", "g", "i", "exe", 5, "", 2, false, true, false]])");
    ASSERT_TRUE(array) << array.message();
    // The inner array has 14 values. The ninth is installerSize, here 5, and the fifteenth,
    // releaseEnvelope, is left off the end and falls back to its default.
    EXPECT_EQ(array->readyUpdate->installerSize, 5u);
    EXPECT_EQ(array->readyUpdate->installerType, "exe");
    EXPECT_EQ(array->readyUpdate->releaseEnvelope, std::nullopt);
}

// One text the reader must refuse. Position is part of the contract: columns count from 1, and a
// fault at the very start of an empty text is column 0.
struct ReadCase {
    const char* name;
    std::string text;
    std::string message;  // exact, with the position
};

class StateReaderFaults : public ::testing::TestWithParam<ReadCase> {};

// A mismatch in wording, in the expected type or in the column fails the case, since the message
// is compared whole.
TEST_P(StateReaderFaults, AreRefusedWithTheReadersText) {
    auto state = read_maintenance_state(GetParam().text);
    ASSERT_FALSE(state) << GetParam().text;
    EXPECT_EQ(state.message(), GetParam().message);
}

// The reader lists the known names in the order the writer puts them out, so a member added to the
// state changes this text too.
const char* const kStateKeys =
    "`schemaVersion`, `agentVersion`, `rolloutSeed`, `lastCheckUnix`, `lastResult`, `readyUpdate`, `applyAttempts`, "
    "`lastApplyAttemptUnix`, `shownNotifications`, `lastNotificationCheckUnix`, `lastNotificationResult`";

// A wrong number is reported at its last character: with applyAttempts 256 the digits fill columns
// 101 to 103, so the column is 103. An unknown or repeated key is reported at its closing quote,
// before its value is looked at. Array lengths count defaulted places: ready_array_eight has 8
// values, places 9 and 10 are filled from defaults, and the required stagedAtUnix in place 11 is
// missing, hence "invalid length 10". In state_array_twelve the record is complete after 11
// values, so the twelfth is trailing text at column 57.
INSTANTIATE_TEST_SUITE_P(
    Cases, StateReaderFaults,
    ::testing::Values(
        ReadCase{"empty_object", "{}", "missing field `schemaVersion` at line 1 column 2"},
        ReadCase{"no_last_result", R"({"schemaVersion": "v", "agentVersion": "1", "rolloutSeed": "s"})",
                 "missing field `lastResult` at line 1 column 63"},
        ReadCase{"key_in_other_case", R"({"RolloutSeed": 1})",
                 std::string("unknown field `RolloutSeed`, expected one of ") + kStateKeys + " at line 1 column 14"},
        ReadCase{"extra_key_in_ready_update", "{" + kRequired + R"(, "readyUpdate": {"notes": 1}})",
                 "unknown field `notes`, expected one of `releaseId`, `version`, `artifactPath`, `artifactSize`, "
                 "`artifactSha256`, `sarvoSignature`, `installerPath`, `installerType`, `installerSize`, "
                 "`installerSha256`, `stagedAtUnix`, `authenticodeRequired`, `artifactSignatureVerified`, "
                 "`authenticodeVerified`, `releaseEnvelope` at line 1 column 106"},
        ReadCase{"seed_twice", R"({"rolloutSeed": "a", "rolloutSeed": "a"})", "duplicate field `rolloutSeed` at line 1 column 34"},
        ReadCase{"apply_attempts_null", "{" + kRequired + R"(, "applyAttempts": null})",
                 "invalid type: null, expected u8 at line 1 column 104"},
        ReadCase{"apply_attempts_256", "{" + kRequired + R"(, "applyAttempts": 256})",
                 "invalid value: integer `256`, expected u8 at line 1 column 103"},
        ReadCase{"apply_attempts_negative", "{" + kRequired + R"(, "applyAttempts": -1})",
                 "invalid value: integer `-1`, expected u8 at line 1 column 102"},
        ReadCase{"apply_attempts_fraction", "{" + kRequired + R"(, "applyAttempts": 1.0})",
                 "invalid type: floating point `1.0`, expected u8 at line 1 column 103"},
        ReadCase{"apply_attempts_string", "{" + kRequired + R"(, "applyAttempts": "1"})",
                 "invalid type: string \"1\", expected u8 at line 1 column 103"},
        ReadCase{"check_time_exponent", "{" + kRequired + R"(, "lastCheckUnix": 1e3})",
                 "invalid type: floating point `1000.0`, expected u64 at line 1 column 103"},
        ReadCase{"check_time_minus_zero", "{" + kRequired + R"(, "lastCheckUnix": -0})",
                 "invalid type: floating point `-0.0`, expected u64 at line 1 column 102"},
        ReadCase{"check_time_misspelt_null", "{" + kRequired + R"(, "lastCheckUnix": nul})",
                 "expected ident at line 1 column 104"},
        ReadCase{"revision_beyond_u32", "{" + kRequired + R"(, "shownNotifications": {"c": 4294967296}})",
                 "invalid value: integer `4294967296`, expected u32 at line 1 column 121"},
        ReadCase{"notifications_array", "{" + kRequired + R"(, "shownNotifications": []})",
                 "invalid type: sequence, expected a map at line 1 column 105"},
        ReadCase{"notifications_null", "{" + kRequired + R"(, "shownNotifications": null})",
                 "invalid type: null, expected a map at line 1 column 109"},
        ReadCase{"result_null", R"({"lastResult": null})", "invalid type: null, expected a string at line 1 column 19"},
        ReadCase{"ready_update_number", "{" + kRequired + R"(, "readyUpdate": 5})",
                 "invalid type: integer `5`, expected struct ReadyAppUpdate at line 1 column 99"},
        ReadCase{"boolean_as_number", "{" + kRequired + R"(, "readyUpdate": {"authenticodeVerified": 0}})",
                 "invalid type: integer `0`, expected a boolean at line 1 column 124"},
        ReadCase{"second_record", "{" + kRequired + "} {}", "trailing characters at line 1 column 84"},
        ReadCase{"byte_order_mark", "\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        ReadCase{"empty_text", "", "EOF while parsing a value at line 1 column 0"},
        ReadCase{"state_array_five", R"(["v", "1", "s", null, "x"])",
                 "invalid length 5, expected struct MaintenanceState with 11 elements at line 1 column 26"},
        ReadCase{"ready_array_eight", "{" + kRequired + R"(, "readyUpdate": ["r", "1", "p", 1, "h", "g", "i", "nsis"]})",
                 "invalid length 10, expected struct ReadyAppUpdate with 15 elements at line 1 column 139"},
        ReadCase{"state_array_twelve", R"(["v", "1", "s", null, "x", null, 0, null, {}, null, "", 1])",
                 "trailing characters at line 1 column 57"}),
    [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------
// Load and save

struct Services {
    // The user name is one of the inputs of the seed made when the random source fails.
    platform::FakeEnvironment environment{{"USERNAME", "ayse"}};
    // Hands out bytes counting up from 0x10, so a 32-byte seed reads 10, 11, 12 and so on up to
    // 2f.
    platform::FakeRandom random{0x10};
    platform::FakeClock clock;
    // The result points at this object's own members, so the Services object has to outlive every
    // use of it.
    MaintenancePlatform platform() { return {&environment, &random, &clock, nullptr}; }
};

// Loading is free of side effects when there is no file: the new state lives in memory until a
// save, and not even the lock file appears. Without a save in between, each load therefore makes
// another seed.
TEST(LoadState, WithoutAFileGivesANewStateAndWritesNothing) {
    testing::TempDir folder;
    Services services;
    auto state = load_maintenance_state(folder.path(), services.platform());
    ASSERT_TRUE(state) << state.message();
    EXPECT_EQ(state->schemaVersion, "velko-maintenance-state/v1");
    EXPECT_EQ(state->agentVersion, "1.2.25");
    EXPECT_EQ(state->lastResult, "never-checked");
    EXPECT_EQ(state->lastNotificationResult, "never-checked");
    EXPECT_EQ(state->applyAttempts, 0);
    EXPECT_EQ(state->readyUpdate, std::nullopt);
    EXPECT_EQ(state->lastCheckUnix, std::nullopt);
    EXPECT_EQ(state->rolloutSeed, "101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f");
    EXPECT_TRUE(entries(folder.path()).empty());

    // The system generator: two loads, two seeds, both 64 lower-case hex characters.
    auto a = load_maintenance_state(folder.path());
    auto b = load_maintenance_state(folder.path());
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(is_hex_lower(a->rolloutSeed, 64));
    EXPECT_NE(a->rolloutSeed, b->rolloutSeed);
}

// When no random bytes can be had, the load still succeeds. The seed is then the SHA-256 of the
// folder path, the user name, the time as 8 bytes and the process id as 4 bytes, joined in that
// order without separators.
TEST(LoadState, FailingGeneratorSeedsFromADigestOfLocalValues) {
    testing::TempDir folder;
    Services services;
    services.random.fail_with("getrandom yok");
    services.clock.set_unix_seconds(0x0102030405);
    auto state = load_maintenance_state(folder.path(), services.platform());
    ASSERT_TRUE(state);
    std::string local = folder.path().string() + "ayse";
    // Little-endian form of 0x0102030405, lowest byte first. The explicit length of 8 is needed
    // because the text contains zero bytes, at which a plain C string would end.
    local += std::string("\x05\x04\x03\x02\x01\0\0\0", 8);
    const auto pid = static_cast<std::uint32_t>(::getpid());
    // The process id goes in lowest byte first as well: shifts of 0, 8, 16 and 24 pick the four
    // bytes.
    for (int i = 0; i < 4; ++i) local.push_back(static_cast<char>((pid >> (8 * i)) & 0xFF));
    EXPECT_EQ(state->rolloutSeed, sha256_hex(local));
}

// The limit is inclusive: a file of exactly kStateFileMaxBytes loads and one byte more is refused.
TEST(LoadState, SizeCapCountsTheBytesRead) {
    testing::TempDir folder;
    std::string body = "{" + kRequired + "}";
    // Searching with both quotes finds the value and not a key, since "schemaVersion" also begins
    // with a quote and an s. Real values are needed because this text must also pass the schema
    // and seed check.
    body.replace(body.find("\"s\""), 3, "\"" + kSeed + "\"");
    body.replace(body.find("\"v\""), 3, "\"velko-maintenance-state/v1\"");
    // Trailing spaces are legal after a JSON value, so the padding changes the size without
    // changing the record.
    std::string padded = body + std::string(kStateFileMaxBytes - body.size(), ' ');
    write_file(folder.path() / "state.json", padded);
    auto at_cap = load_maintenance_state(folder.path());
    ASSERT_TRUE(at_cap) << at_cap.message();
    EXPECT_EQ(at_cap->rolloutSeed, kSeed);
    write_file(folder.path() / "state.json", padded + " ");
    auto over = load_maintenance_state(folder.path());
    ASSERT_FALSE(over);
    EXPECT_EQ(over.message(), "state dosyası boyut sınırını aşıyor");
}

struct LoadCase {
    const char* name;
    std::string body;
    std::string message;  // empty: loads
};

class LoadContract : public ::testing::TestWithParam<LoadCase> {};

// Puts the two values in as they are, without escaping, so callers must pass text that needs none.
std::string state_with(std::string_view schema, std::string_view seed) {
    return R"({"schemaVersion": ")" + std::string(schema) + R"(", "agentVersion": "1.2.25", "rolloutSeed": ")" +
           std::string(seed) + R"(", "lastResult": "never-checked"})";
}

// Loading adds two rules to those of the reader: the schema name must match exactly and the seed
// must be 64 hex digits, in either case.
TEST_P(LoadContract, JudgesOnlySchemaAndSeed) {
    testing::TempDir folder;
    write_file(folder.path() / "state.json", GetParam().body);
    auto state = load_maintenance_state(folder.path());
    if (GetParam().message.empty()) {
        EXPECT_TRUE(state) << state.message();
    } else {
        ASSERT_FALSE(state);
        EXPECT_EQ(state.message(), GetParam().message);
    }
}

// The reader runs before the contract check. In the last case schema and seed are both wrong, yet
// the trailing "x" at column 108 is what gets reported, because the record never reached the
// check.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoadContract,
    ::testing::Values(
        LoadCase{"lower_seed", state_with("velko-maintenance-state/v1", kSeed), ""},
        LoadCase{"upper_seed_trailing_line_feed", state_with("velko-maintenance-state/v1", std::string(64, 'F')) + "\n", ""},
        LoadCase{"seed_63", state_with("velko-maintenance-state/v1", std::string(63, 'a')), "state sözleşmesi geçersiz"},
        LoadCase{"seed_not_hex", state_with("velko-maintenance-state/v1", std::string(63, 'a') + "g"),
                 "state sözleşmesi geçersiz"},
        LoadCase{"other_schema", state_with("velko-maintenance-state/v2", kSeed), "state sözleşmesi geçersiz"},
        LoadCase{"second_value", state_with("velko-maintenance-state/v1", kSeed) + "{}",
                 "state bozuk: trailing characters at line 1 column 188"},
        LoadCase{"bad_record_before_contract", state_with("other", "short") + "x",
                 "state bozuk: trailing characters at line 1 column 108"}),
    [](const auto& info) { return info.param.name; });

// Something that exists under the name but cannot be read must not pass for a missing file, or a
// new seed would quietly take the place of the old one.
TEST(LoadState, UnreadableFileIsAnErrorNotANewState) {
    testing::TempDir folder;
    stdfs::create_directory(folder.path() / "state.json");
    auto state = load_maintenance_state(folder.path());
    ASSERT_FALSE(state);
    EXPECT_EQ(state.message(), "state okunamadı: Is a directory (os error 21)");

    // A FIFO nobody writes to: a blocking open would hang the loader, and every program with it.
    stdfs::remove(folder.path() / "state.json");
    // mkfifo fails if the name is still taken, so the folder from the first half has to be gone by
    // now.
    ASSERT_EQ(::mkfifo((folder.path() / "state.json").c_str(), 0600), 0);
    auto fifo = load_maintenance_state(folder.path());
    ASSERT_FALSE(fifo);
    EXPECT_EQ(fifo.message(), "state okunamadı: not a regular file (FIFO)");
}

// Each step damages the file and loads twice: the first load reports the fault and frees the name,
// the second finds no file and gives a new state. One aside name is reused, so each step
// overwrites what the step before it left there.
TEST(LoadState, ADamagedFileGoesAsideOnceAndOnlyTheLastIsKept) {
    testing::TempDir folder;
    const stdfs::path state = folder.path() / "state.json";
    const stdfs::path aside = folder.path() / "state.json.damaged";
    struct Step {
        std::function<void()> damage;
        std::function<bool()> kept;
    };
    // The order matters: file, folder, file makes the aside entry change kind both ways, and a
    // plain rename cannot replace a file with a folder or a folder that has something in it with a
    // file.
    const std::vector<Step> steps{
        {[&] { write_file(state, "{"); }, [&] { return read_file(aside) == "{"; }},
        // A folder in the file's place goes aside as well, over the earlier file.
        {[&] { stdfs::create_directories(state / "inner"); }, [&] { return stdfs::is_directory(aside / "inner"); }},
        {[&] { write_file(state, "x"); }, [&] { return read_file(aside) == "x"; }},
    };
    for (const Step& step : steps) {
        step.damage();
        EXPECT_FALSE(load_maintenance_state(folder.path()));
        EXPECT_TRUE(step.kept());
        // symlink_status does not follow links, so even a dangling link under the name would count
        // as still being there.
        EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(state)));
        auto next = load_maintenance_state(folder.path());
        EXPECT_TRUE(next) << next.message();
    }
    // The lock file is here although nothing was saved, because setting a file aside takes the
    // state lock.
    EXPECT_EQ(entries(folder.path()), (std::vector<std::string>{"state.json.damaged", "state.json.lock"}));
}

// The target folder is made by the save itself. A second save of an unchanged state must give the
// same bytes, so repeated saves do not make the file drift.
TEST(SaveState, CreatesTheFolderAndRoundTripsByteForByte) {
    testing::TempMaintenanceFolder temp;
    const stdfs::path folder = temp.folder();
    ASSERT_EQ(maintenance_dir(temp.environment()).value(), folder.string());
    auto state = read_maintenance_state(without_escaped_7f(kFullState));
    ASSERT_TRUE(state);
    // A StateEdit starts from the state the writer loaded. Changes are made to its state member,
    // and the save carries over what differs from that starting point.
    StateEdit first(*state);
    ASSERT_TRUE(save_maintenance_state(folder, first));
    // The lock file stays behind after a save; the temporary file does not.
    EXPECT_EQ(entries(folder), (std::vector<std::string>{"state.json", "state.json.lock"}));
    const std::string saved = read_file(folder / "state.json");
    EXPECT_EQ(saved, without_escaped_7f(kFullState));
    auto loaded = load_maintenance_state(folder);
    ASSERT_TRUE(loaded) << loaded.message();
    EXPECT_EQ(*loaded, *state);
    StateEdit again(*loaded);
    ASSERT_TRUE(save_maintenance_state(folder, again));
    EXPECT_EQ(read_file(folder / "state.json"), saved);
}

TEST(SaveState, FailuresKeepTheOldFileAndLeaveNoPart) {
    testing::TempDir root;
    Services services;
    StateEdit edit(new_maintenance_state(root.path(), services.platform()));

    // A plain file where a parent folder is needed makes folder creation fail with error 20. The
    // message names that file, not the deeper folder that was asked for.
    write_file(root.path() / "plain-file", "x");
    auto no_folder = save_maintenance_state(root.path() / "plain-file" / "maintenance", edit);
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(no_folder.message(),
              "state dizini oluşturulamadı: " + (root.path() / "plain-file").string() + ": Not a directory (os error 20)");

    // The lock's place taken by a folder: it goes aside and the save goes on.
    const stdfs::path folder = root.path() / "m";
    stdfs::create_directories(folder);
    // This is not a JSON record, so the save treats it as damaged. That is why state.json.damaged
    // shows up below next to the lock's own aside entry.
    write_file(folder / "state.json", "old");
    stdfs::create_directories(folder / "state.json.lock" / "inner");
    auto saved = save_maintenance_state(folder, edit);
    EXPECT_TRUE(saved) << saved.message();
    EXPECT_EQ(entries(folder),
              (std::vector<std::string>{"state.json", "state.json.damaged", "state.json.lock", "state.json.lock.damaged"}));
    EXPECT_TRUE(stdfs::is_directory(folder / "state.json.lock.damaged" / "inner"));
}

// Two processes save at the same moment, each a member of its own: the lock keeps their re-read,
// merge and replace apart, so neither change is lost and the file stays whole. Both start from a
// folder without a file, so without the lock each would write its own state whole over the other's.
TEST(SaveState, ConcurrentWritersLeaveOneWholeState) {
    Services services;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        testing::TempDir root;
        const MaintenanceState base = new_maintenance_state(root.path(), services.platform());
        // Takes the member to change as a pointer, so both processes run the same code on
        // different fields. It returns a plain bool, which the child can turn into an exit code.
        auto save = [&](std::string MaintenanceState::*member, char fill) {
            // Both writers start from the same base, as if each had loaded before the other saved.
            StateEdit edit(base);
            // A long value makes each write take longer, which gives the two saves more room to
            // overlap.
            edit.state.*member = std::string(100000, fill);
            return save_maintenance_state(root.path(), edit).ok();
        };
        // Starting gate: the child blocks in read until the parent writes one byte, so both begin
        // saving at about the same time and not one fork apart.
        int go[2];
        ASSERT_EQ(::pipe(go), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child closes its copy of the write end, since otherwise a parent that died would
        // leave it waiting on its own open pipe. It leaves through _exit, which skips destructors
        // and the test runner's shutdown; those belong to the parent, including the clean-up of
        // the temporary folder.
        if (child == 0) {
            char byte = 0;
            ::close(go[1]);
            if (::read(go[0], &byte, 1) != 1) ::_exit(2);
            ::_exit(save(&MaintenanceState::lastNotificationResult, 'b') ? 0 : 1);
        }
        ::close(go[0]);
        // The byte is sent just before the parent starts its own save.
        ASSERT_EQ(::write(go[1], "g", 1), 1);
        ::close(go[1]);
        const bool parent_ok = save(&MaintenanceState::lastResult, 'a');
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(parent_ok);
        // Exit code 0 means the child saved, 1 that its save failed, 2 that the start byte never
        // came.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        auto loaded = load_maintenance_state(root.path());
        ASSERT_TRUE(loaded) << loaded.message();
        EXPECT_EQ(loaded->lastResult, std::string(100000, 'a')) << "the parent's change was lost";
        EXPECT_EQ(loaded->lastNotificationResult, std::string(100000, 'b')) << "the child's change was lost";
        EXPECT_EQ(loaded->rolloutSeed, base.rolloutSeed);
        EXPECT_EQ(entries(root.path()), (std::vector<std::string>{"state.json", "state.json.lock"}));
    }
}

// The other program as its save holds the state lock: taken at once, let go when the test says,
// after a writer of this process has come to the lock (opened the lock file to take it).
class StateLockHeld {
public:
    // flock belongs to the opened file, not to the process. A second open of the same path in this
    // process therefore has to wait, which lets one process play both programs.
    explicit StateLockHeld(const stdfs::path& folder)
        : path_(folder / "state.json.lock"), file_(::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        EXPECT_GE(file_, 0);
        EXPECT_EQ(::flock(file_, LOCK_EX), 0);
    }
    ~StateLockHeld() { let_go(); }

    // Whether a second descriptor of this process has the lock file open, within a generous bound.
    bool waited_for() const {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < until) {
            // This object's own descriptor is one match, so a count of 2 means the writer has
            // opened the file too. The count only tells something while the lock is still held
            // here.
            int open = 0;
            std::error_code error;
            for (const auto& entry : stdfs::directory_iterator("/proc/self/fd", error)) {
                // Descriptors may close while the folder is being walked. The failed read then
                // gives an empty path, which matches nothing, instead of throwing.
                std::error_code unreadable;
                // The links under /proc hold resolved paths, so the lock path has to be resolved
                // as well before comparing.
                open += stdfs::read_symlink(entry.path(), unreadable) == stdfs::weakly_canonical(path_);
            }
            if (open > 1) return true;
            std::this_thread::yield();
        }
        return false;
    }
    // Closing the only descriptor of this open file releases the lock. Setting -1 makes a second
    // call, such as the one from the destructor, do nothing.
    void let_go() {
        if (file_ >= 0) ::close(file_);
        file_ = -1;
    }

private:
    // Must stay declared before file_, whose initialiser opens this path; members are initialised
    // in declaration order.
    stdfs::path path_;
    int file_;
};

// A load that met a damaged file sets it aside under the state lock, but only while the name is
// still the file that failed: the other program's save, landing between the read and the lock, is
// a good file and stays where it is.
TEST(LoadState, AFileSavedBetweenTheFailedReadAndTheSetAsideStays) {
    testing::TempDir folder;
    Services services;
    const stdfs::path state = folder.path() / "state.json";
    write_file(state, "{");
    MaintenanceState good = new_maintenance_state(folder.path(), services.platform());
    good.rolloutSeed = kSeed;
    const std::string good_bytes = write_maintenance_state(good);

    // Taken before the thread starts, so the loader cannot get through the set-aside before the
    // good file is in place.
    StateLockHeld other(folder.path());
    // Written by the loader thread without a mutex, so it may be read only after the join.
    std::optional<Result<MaintenanceState>> loaded;
    std::thread loader([&] { loaded = load_maintenance_state(folder.path(), services.platform()); });
    // Kept for later and not asserted here: an ASSERT returns from the test, and destroying a
    // thread that has not been joined ends the whole program.
    const bool waited = other.waited_for();
    // Written under another name and then renamed, so state.json goes from damaged to good in one
    // step and is never seen half written.
    write_file(folder.path() / "state.json.other.part", good_bytes);
    stdfs::rename(folder.path() / "state.json.other.part", state);
    other.let_go();
    loader.join();
    ASSERT_TRUE(waited) << "the load never came to the lock";

    ASSERT_TRUE(loaded.has_value());
    // rfind with position 0 tests for a prefix. The load still reports the damage it read and does
    // not return the newer file; the next load picks that up.
    EXPECT_EQ((loaded->ok() ? "" : loaded->message()).rfind("state bozuk: ", 0), 0u) << "the damage it read is said";
    EXPECT_EQ(read_file(state), good_bytes) << "the good file was moved away";
    EXPECT_FALSE(stdfs::exists(folder.path() / "state.json.damaged"));
    // The seed tells the stored good state from a newly made one, which would have a seed from the
    // fake random source.
    auto next = load_maintenance_state(folder.path(), services.platform());
    ASSERT_TRUE(next) << next.message();
    EXPECT_EQ(next->rolloutSeed, kSeed);
}

// The other program staged another release between this writer's load and its save: the attempts
// this writer counted for the release it loaded are not laid over the new one, whose count starts
// at 0; its other changes are kept.
TEST(SaveState, AttemptsOfTheLoadedReleaseStayOffAReleaseStagedMeanwhile) {
    testing::TempDir root;
    Services services;
    // Members not set here keep their defaults; the release id is what tells the two releases
    // apart.
    auto staged = [](const char* release) {
        ReadyAppUpdate update;
        update.releaseId = release;
        update.version = "1.2.26";
        return update;
    };
    MaintenanceState first = new_maintenance_state(root.path(), services.platform());
    first.readyUpdate = staged("r1");
    first.applyAttempts = 2;
    first.lastApplyAttemptUnix = 1'770'000'000;
    StateEdit saved(first);
    ASSERT_TRUE(save_maintenance_state(root.path(), saved));

    // Both edits load before either saves, so both start from r1 with 2 attempts.
    StateEdit desktop_start(load_maintenance_state(root.path(), services.platform()).value());
    StateEdit cycle(load_maintenance_state(root.path(), services.platform()).value());
    // A new release is staged together with a reset count and no attempt time, as the count
    // belongs to the release.
    cycle.state.readyUpdate = staged("r2");
    cycle.state.applyAttempts = 0;
    cycle.state.lastApplyAttemptUnix.reset();
    cycle.state.lastResult = "staged-ready-to-apply";
    ASSERT_TRUE(save_maintenance_state(root.path(), cycle));

    // Counts from 2 to 3 for r1, while the file already holds r2 with 0. Merging field by field
    // would give r2 three attempts it never had.
    desktop_start.state.applyAttempts = 3;
    desktop_start.state.lastApplyAttemptUnix = 1'770'000'100;
    desktop_start.state.lastResult = "apply-installer-launching";
    ASSERT_TRUE(save_maintenance_state(root.path(), desktop_start));

    auto after = load_maintenance_state(root.path(), services.platform());
    ASSERT_TRUE(after) << after.message();
    ASSERT_TRUE(after->readyUpdate.has_value());
    EXPECT_EQ(after->readyUpdate->releaseId, "r2");
    EXPECT_EQ(after->applyAttempts, 0);
    EXPECT_FALSE(after->lastApplyAttemptUnix.has_value());
    // This field is not tied to a release, so the later save wins over the "staged-ready-to-apply"
    // written by the other one.
    EXPECT_EQ(after->lastResult, "apply-installer-launching");
}

// Once a valid file exists, its seed outranks the one in a writer's hands, even though the
// writer's other changes are merged in.
TEST(SaveState, TheSeedOnDiskNeverChanges) {
    testing::TempDir root;
    Services services;
    StateEdit first(new_maintenance_state(root.path(), services.platform()));
    ASSERT_TRUE(save_maintenance_state(root.path(), first));
    // A writer that loaded before the file existed holds a seed of its own; its save keeps the
    // stored seed and the change it made, and leaves the stored state in its copy.
    MaintenanceState fresh = first.state;
    fresh.rolloutSeed = std::string(64, 'e');
    StateEdit other(fresh);
    other.state.lastResult = "up-to-date";
    ASSERT_TRUE(save_maintenance_state(root.path(), other));
    EXPECT_EQ(other.state.rolloutSeed, first.state.rolloutSeed);
    auto loaded = load_maintenance_state(root.path());
    ASSERT_TRUE(loaded) << loaded.message();
    EXPECT_EQ(loaded->rolloutSeed, first.state.rolloutSeed);
    EXPECT_EQ(loaded->lastResult, "up-to-date");

    // A damaged file holds no seed to keep: it is moved aside and the writer's state written whole.
    write_file(root.path() / "state.json", "{");
    // Nothing is changed in this edit, yet the file gets the full state: without a readable file
    // there is nothing to merge with. This time the writer's seed of 64 "e" is what ends up
    // stored.
    StateEdit after_damage(fresh);
    ASSERT_TRUE(save_maintenance_state(root.path(), after_damage));
    EXPECT_EQ(load_maintenance_state(root.path())->rolloutSeed, fresh.rolloutSeed);
    EXPECT_EQ(read_file(root.path() / "state.json.damaged"), "{");
    EXPECT_EQ(entries(root.path()), (std::vector<std::string>{"state.json", "state.json.damaged", "state.json.lock"}));
}

// Both names are relative to the opened folder. A missing source fails with the system's text, and
// an existing target is replaced while the source name disappears.
TEST(ReplaceFile, NamesTheFailure) {
    testing::TempDir root;
    auto folder = velko::fs::open_folder(root.path());
    ASSERT_TRUE(folder);
    auto missing = replace_file_atomically(*folder, "absent.part", "target");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.message(), "atomik dosya geçişi başarısız: No such file or directory (os error 2)");
    write_file(root.path() / "a.part", "new");
    write_file(root.path() / "a", "old");
    ASSERT_TRUE(replace_file_atomically(*folder, "a.part", "a"));
    EXPECT_EQ(entries(root.path()), std::vector<std::string>{"a"});
    EXPECT_EQ(read_file(root.path() / "a"), "new");
}

// ---------------------------------------------------------------------------------------------
// Mutex and clock

// In a namespace of the test's own: the user's maintenance mutex may be held by anything else.
TEST(AgentMutex, SecondHolderFailsAtOnceInEitherProcess) {
    testing::TempDir space;
    const auto mutexes = platform::named_mutexes_in(space.path());
    {
        auto guard = acquire_agent_mutex(*mutexes);
        ASSERT_TRUE(guard) << guard.message();
        auto again = acquire_agent_mutex(*mutexes);
        ASSERT_FALSE(again);
        EXPECT_EQ(again.message(), "bakım ajanının başka bir örneği çalışıyor");

        // The child opens the same folder as its own namespace and must be refused while the
        // parent's guard is alive. It reports through its exit code, 0 for the expected refusal,
        // because test failures recorded in the child would be lost.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            auto other = acquire_agent_mutex(*platform::named_mutexes_in(space.path()));
            ::_exit(!other && other.message() == "bakım ajanının başka bir örneği çalışıyor" ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // The inner block has ended and with it the guard, so the mutex can be taken again.
    EXPECT_TRUE(acquire_agent_mutex(*mutexes));
}

// A mutex that cannot be made says why, so "another user holds the name" is told apart from a
// system error.
TEST(AgentMutexErrors, CreationFailureGivesItsCauseAfterItsOwnText) {
    platform::FakeNamedMutexes failing;
    // Failing to create the mutex and finding it held give different messages; the cause follows
    // the fixed text after a colon.
    failing.fail_creation("Permission denied (os error 13)");
    auto refused = acquire_agent_mutex(failing);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.message(), "bakım ajanı mutex oluşturamadı: Permission denied (os error 13)");

    // The real binding, its folder one that others can write.
    testing::TempDir home;
    const auto folder = home.path() / ".cache" / "velko-helmdeck";
    std::filesystem::create_directories(folder);
    // Set with chmod because the mode of newly created folders is cut down by the process umask,
    // which would usually take the write bits for others away.
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    auto refused_folder = acquire_agent_mutex(*platform::named_mutexes_in(home.path()));
    ASSERT_FALSE(refused_folder);
    EXPECT_EQ(refused_folder.message(),
              "bakım ajanı mutex oluşturamadı: klasör kullanıcının kendi klasörü değil: " + folder.string());
}

// Times before 1970 are clamped. The result is unsigned, so converting -1 directly would give
// 18446744073709551615, a time far in the future.
TEST(UnixNow, ClockBeforeTheEpochGivesZero) {
    platform::FakeClock clock;
    clock.set_unix_seconds(-1);
    EXPECT_EQ(unix_now(clock), 0u);
    clock.set_unix_seconds(1772366400);
    EXPECT_EQ(unix_now(clock), 1772366400u);
}

}  // namespace
}  // namespace velko::maintenance
