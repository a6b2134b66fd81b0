/*
 * Sends commands by name, with JSON argument text, through the dispatcher and checks whether the
 * name was taken, how a bad argument is answered and what reached the simulated device or the
 * recording window. An inline command has its reply when dispatch() returns; a task has one only
 * after the caller's queue has been run, so tests that cover both kinds use call(), which
 * dispatches and then settles. Two tables drive the parameterized suites, and a null rejection in
 * a row means the call must get past argument reading. Argument complaints are mostly compared in
 * full, while answers from a command's body are often only required not to be such a complaint.
 */
#include "dispatch_fixture.h"

namespace velko::testing {
namespace {

using Kind = SimLogEntry::Kind;

// The near misses cover a changed first letter, a blank at either end, a prefix of a real name,
// all capitals, a trailing newline and the empty name. Trimming or case folding in the lookup
// would make one of them match.
TEST_F(DispatchTest, NamesMatchWholeExactAndCaseSensitive) {
    for (const char* name : {"Zarn_read_status", "zarn_read_status ", " zarn_read_status", "zarn_read", "ZARN_READ_STATUS",
                             "zarn_read_status\n", ""}) {
        auto outcome = dispatch(name, "{}");
        EXPECT_FALSE(outcome->handled) << '"' << name << '"';
        // An unknown name must also leave the reply callback uncalled; the false return value is
        // the one sign the caller gets.
        EXPECT_FALSE(outcome->reply) << name;
    }
    // The log has to be read before the valid name is dispatched below, because that call may use
    // the device and add entries.
    EXPECT_TRUE(sim.log().empty());
    EXPECT_TRUE(dispatch("zarn_read_status", "{}")->handled);
}

// Asks the table directly, so no device or context is needed. The lists hold 6 and 13 names. A new
// command needs an entry in one of them to be covered, and moving a command between the kinds
// changes when its caller can read the reply.
TEST(CommandTable, NineteenCommandsSixOfThemTasks) {
    const char* tasks[] = {"app_update_check", "kavo_api_request", "control_content_get", "zarn_check_firmware_update",
                           "notification_event_record", "zarn_install_firmware_update"};
    const char* inline_commands[] = {"quit_app", "zarn_command", "zarn_read_status", "start_window_drag",
                                     "startup_launch_get", "startup_launch_set", "aspect_maximize_state",
                                     "toggle_aspect_maximize", "notification_click_url_get", "maintenance_preferences_get",
                                     "maintenance_preferences_set", "product_analytics_event_record",
                                     "notification_installation_id_get"};
    for (const char* name : tasks) EXPECT_EQ(commands::command_runs(name), commands::CommandRuns::task) << name;
    for (const char* name : inline_commands) EXPECT_EQ(commands::command_runs(name), commands::CommandRuns::inline_call) << name;
}

struct ArgCase {
    // Becomes part of the generated test name, so it must be unique in its table and use only
    // letters, digits and underscores.
    const char* name;
    const char* args;
    const char* rejection;  // nullptr: the device is asked
};

// DispatchTest already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class ZarnCommandArguments : public DispatchTest, public ::testing::WithParamInterface<ArgCase> {};

TEST_P(ZarnCommandArguments, RejectedBeforeTheDeviceIsTouched) {
    const ArgCase& c = GetParam();
    auto outcome = dispatch("zarn_command", c.args);
    ASSERT_TRUE(outcome->handled);
    // An assertion rather than an expectation, since the lines below dereference the optional
    // reply.
    ASSERT_TRUE(outcome->reply) << "inline commands answer before the dispatcher returns";
    // For accepted rows an ok reply is not enough: a command must also have been written to the
    // simulated device.
    if (c.rejection == nullptr) {
        EXPECT_TRUE(outcome->reply->ok) << text_of(*outcome->reply);
        EXPECT_FALSE(sim.commands_written().empty());
        return;
    }
    EXPECT_FALSE(outcome->reply->ok);
    EXPECT_EQ(text_of(*outcome->reply), c.rejection);
    // The whole log is checked here, not just the written commands, so anything else the simulator
    // records would fail the row as well.
    EXPECT_TRUE(sim.log().empty());
}

// Joins adjacent string literals, so both arguments must be literals; the result can then be kept
// as a plain pointer in ArgCase. BAD("cmd", "missing required key cmd") gives "invalid args `cmd`
// for command `zarn_command`: missing required key cmd".
#define BAD(key, complaint) "invalid args `" key "` for command `zarn_command`: " complaint

// The rows sit on the edges of the ranges: 0 and 255 pass as u8 while -1 and 256 fail, and
// 18446744073709551615 is the largest u64. A number written with a fraction is refused by its type
// even when it is whole, as 1.0 is. cmd is read first, so {"cmd":true,"payload":[300]} complains
// about cmd alone. Null arguments count as an object without keys, while a JSON string and
// unparseable text both count as raw bytes, because page_args() turns the latter into a string
// value.
INSTANTIATE_TEST_SUITE_P(
    Dispatch, ZarnCommandArguments,
    ::testing::Values(
        ArgCase{"smallest", R"({"cmd":0,"payload":[]})", nullptr},
        ArgCase{"largest_and_extra_keys", R"({"cmd":255,"payload":[0,255],"other":1})", nullptr},
        ArgCase{"timeout_null", R"({"cmd":73,"payload":[],"timeoutMs":null})", nullptr},
        ArgCase{"timeout_largest_u64", R"({"cmd":73,"payload":[],"timeoutMs":18446744073709551615})", nullptr},
        ArgCase{"cmd_256", R"({"cmd":256,"payload":[]})", BAD("cmd", "invalid value: integer `256`, expected u8")},
        ArgCase{"cmd_negative", R"({"cmd":-1,"payload":[]})", BAD("cmd", "invalid value: integer `-1`, expected u8")},
        ArgCase{"cmd_fraction", R"({"cmd":1.5,"payload":[]})", BAD("cmd", "invalid type: floating point `1.5`, expected u8")},
        ArgCase{"cmd_text", R"({"cmd":"1","payload":[]})", BAD("cmd", "invalid type: string \"1\", expected u8")},
        ArgCase{"cmd_null", R"({"cmd":null,"payload":[]})", BAD("cmd", "invalid type: null, expected u8")},
        ArgCase{"cmd_missing", R"({"payload":[]})", BAD("cmd", "missing required key cmd")},
        ArgCase{"cmd_checked_before_payload", R"({"cmd":true,"payload":[300]})",
                BAD("cmd", "invalid type: boolean `true`, expected u8")},
        ArgCase{"payload_element_300", R"({"cmd":1,"payload":[1,2,300]})",
                BAD("payload", "invalid value: integer `300`, expected u8")},
        ArgCase{"payload_element_fraction", R"({"cmd":1,"payload":[1.0]})",
                BAD("payload", "invalid type: floating point `1.0`, expected u8")},
        ArgCase{"payload_not_a_list", R"({"cmd":1,"payload":"0102"})",
                BAD("payload", "invalid type: string \"0102\", expected a sequence")},
        ArgCase{"payload_missing", R"({"cmd":1})", BAD("payload", "missing required key payload")},
        ArgCase{"timeout_negative", R"({"cmd":1,"payload":[],"timeoutMs":-1})",
                BAD("timeoutMs", "invalid value: integer `-1`, expected u64")},
        ArgCase{"timeout_fraction", R"({"cmd":1,"payload":[],"timeoutMs":1.5})",
                BAD("timeoutMs", "invalid type: floating point `1.5`, expected u64")},
        ArgCase{"args_null", "null", BAD("cmd", "missing required key cmd")},
        ArgCase{"args_text", R"("cmd")", BAD("cmd", "the arguments are raw bytes, not a JSON object")},
        ArgCase{"raw_bytes", "not json", BAD("cmd", "the arguments are raw bytes, not a JSON object")}),
    [](const auto& info) { return std::string(info.param.name); });

// The steps share one simulator, so their order matters: the check for an empty log has to come
// before the first command that is really sent.
TEST_F(DispatchTest, DevicePathThroughTheDispatcher) {
    // 64 payload values pass the reader and are refused by the body unsent.
    std::string long_payload = R"({"cmd":1,"payload":[)";
    // The comma goes before each value except the first. A trailing comma would make the text
    // invalid JSON, and the call would then be refused as raw bytes instead of reaching the length
    // check.
    for (int i = 0; i < 64; ++i) long_payload += (i ? ",7" : "7");
    long_payload += "]}";
    auto refused = call("zarn_command", long_payload);
    EXPECT_FALSE(refused.ok);
    // There is no "invalid args" prefix here, which shows that the refusal comes from the
    // command's body and not from the argument reader.
    EXPECT_EQ(text_of(refused), "HID komut paketi cok uzun.");
    EXPECT_TRUE(sim.log().empty());

    auto version = call("zarn_command", R"({"cmd":16,"payload":[]})");
    ASSERT_TRUE(version.ok);
    ASSERT_TRUE(version.value.is_array());
    // The full 64 values come back as an array of numbers. The next check picks elements 0 and 2,
    // and element 0 must equal the cmd that was sent, 16.
    EXPECT_EQ(version.value.as_array().size(), 64u);
    EXPECT_EQ(json::to_compact(json::Value::array({version.value.as_array()[0], version.value.as_array()[2]})), "[16,1]");

    // With no time to wait, a reply that is not there yet is a timeout.
    sim.faults.latency = std::chrono::milliseconds(5);
    // The reply takes 5 ms and the wait is 0 ms, so it cannot be there in time. The message shows
    // the command in hexadecimal: 73 is 4 * 16 + 9, hence 0x49.
    auto timeout = call("zarn_command", R"({"cmd":73,"payload":[],"timeoutMs":0})");
    // Put back before the status call below, which would otherwise run against the delayed device
    // too.
    sim.faults.latency = {};
    EXPECT_EQ(text_of(timeout), "HID komutu zaman asimina ugradi 0x49");

    // Raw bytes do not stop a command that reads no argument.
    auto status = call("zarn_read_status", "raw bytes");
    ASSERT_TRUE(status.ok);
    EXPECT_EQ(status.value.find("connected")->as_bool(), true);
}

// With the device unplugged the reply is still ok, and the failure is carried in the value's
// "error" member. A page therefore has to look at that member and cannot rely on a rejected call.
TEST_F(DispatchTest, StatusIsNeverRejected) {
    sim.unplug();
    auto status = call("zarn_read_status", "{}");
    ASSERT_TRUE(status.ok);
    EXPECT_EQ(status.value.find("error")->as_string(), "Velko Zarn Handbrake bulunamadi.");
}

struct RecordCase {
    const char* name;
    // Each row names its own command, so one table can compare how strictly the different records
    // are read.
    const char* command;
    const char* args;
    const char* rejection;  // nullptr: reaches the body
};

class RecordArguments : public DispatchTest, public ::testing::WithParamInterface<RecordCase> {};

// The rows mix tasks such as kavo_api_request with inline commands such as
// maintenance_preferences_set, so call() is used to wait for whichever way the answer comes.
TEST_P(RecordArguments, ExtraDuplicateMissingAndWrongKindMembers) {
    const RecordCase& c = GetParam();
    auto reply = call(c.command, c.args);
    // The record sits under "preferences" for one command and under "request" for the others in
    // the table. A row for a command with another key has to be added to this choice, or its
    // expected prefix will be wrong.
    const std::string key = std::string_view(c.command) == "maintenance_preferences_set" ? "preferences" : "request";
    const std::string prefix = "invalid args `" + key + "` for command `" + c.command + "`: ";
    // rfind(text, 0) can match only at position 0, so it works as a starts-with test: 0 means the
    // reply begins with the text, and npos means it does not.
    if (c.rejection == nullptr) {
        // The body ran; what it answers is its own subsystem's business.
        EXPECT_NE(text_of(reply).rfind("invalid args", 0), 0u) << text_of(reply);
        return;
    }
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(text_of(reply), prefix + c.rejection);
}

// The members come without braces so that a row can add to them: EVENT followed by ,"revision":3
// gives an object with two revision keys. That repeat reaches the reader because page_args()
// parses with duplicate keys kept.
#define EVENT R"("campaignId":"spring-1","revision":2,"eventType":"delivered","channel":"windows","language":"tr")"
// The one member the analytics record needs; analytics_minimal passes with nothing else.
#define ANALYTICS R"("eventType":"app_opened")"
// The set of members preferences_complete passes with. The row that gives just schemaVersion is
// refused at language, the next member here.
#define PREFS                                                                                                   \
    R"("schemaVersion":"velko-maintenance-preferences/v1","language":"tr","deviceNotifications":true,)"          \
    R"("updateNotifications":true,"errorNotifications":true,"campaignNotifications":true,"surveyNotifications":true)"

// Strictness differs by record: the install request ignores an extra member, while the event
// request refuses it and lists its fields. A repeated member is refused in both. A bad value is
// reported ahead of missing members, as in event_revision_negative, which also lacks eventType,
// channel and language. 65536 is one above the largest u16. In array form the length must equal
// the field count, optional fields included, so ["GET"] fails with length 1 against 4.
INSTANTIATE_TEST_SUITE_P(
    Dispatch, RecordArguments,
    ::testing::Values(
        RecordCase{"install_extra_ignored", "zarn_install_firmware_update",
                   R"({"request":{"packageUrl":"https://velko.test/p.zip","extra":1}})", nullptr},
        RecordCase{"install_optional_null", "zarn_install_firmware_update",
                   R"({"request":{"packageUrl":"https://velko.test/p.zip","sha256":null}})", nullptr},
        RecordCase{"install_duplicate", "zarn_install_firmware_update",
                   R"({"request":{"packageUrl":"a","packageUrl":"b"}})", "duplicate field `packageUrl`"},
        RecordCase{"install_missing", "zarn_install_firmware_update", R"({"request":{"sha256":"00"}})",
                   "missing field `packageUrl`"},
        RecordCase{"install_wrong_kind", "zarn_install_firmware_update", R"({"request":"p.zip"})",
                   "invalid type: string \"p.zip\", expected struct FirmwareInstallRequest"},
        RecordCase{"install_member_wrong_kind", "zarn_install_firmware_update",
                   R"({"request":{"packageUrl":"a","latestVersion":1}})",
                   "invalid type: integer `1`, expected a string"},
        RecordCase{"install_key_missing", "zarn_install_firmware_update", R"({})", "missing required key request"},
        RecordCase{"event_complete", "notification_event_record", "{\"request\":{" EVENT "}}", nullptr},
        RecordCase{"event_extra_refused", "notification_event_record", "{\"request\":{" EVENT ",\"x\":1}}",
                   "unknown field `x`, expected one of `campaignId`, `revision`, `eventType`, `channel`, `language`"},
        RecordCase{"event_duplicate", "notification_event_record", "{\"request\":{" EVENT ",\"revision\":3}}",
                   "duplicate field `revision`"},
        RecordCase{"event_revision_negative", "notification_event_record",
                   R"({"request":{"campaignId":"a","revision":-1}})", "invalid value: integer `-1`, expected u32"},
        RecordCase{"event_wrong_kind", "notification_event_record", R"({"request":7})",
                   "invalid type: integer `7`, expected struct NotificationEventRequest"},
        RecordCase{"analytics_minimal", "product_analytics_event_record", "{\"request\":{" ANALYTICS "}}", nullptr},
        RecordCase{"analytics_u16_range", "product_analytics_event_record",
                   "{\"request\":{" ANALYTICS ",\"errorCount\":65536}}", "invalid value: integer `65536`, expected u16"},
        RecordCase{"analytics_wrong_kind", "product_analytics_event_record", R"({"request":true})",
                   "invalid type: boolean `true`, expected struct ProductAnalyticsCommandRequest"},
        RecordCase{"kavo_wrong_kind", "kavo_api_request", R"({"request":"GET /me"})",
                   "invalid type: string \"GET /me\", expected struct KavoApiRequest"},
        RecordCase{"kavo_duplicate", "kavo_api_request", R"({"request":{"method":"GET","path":"/a","path":"/b"}})",
                   "duplicate field `path`"},
        // The array form of a record is its fields in order; any other length names the record.
        RecordCase{"kavo_array_longer", "kavo_api_request", R"({"request":["GET","/me",null,null,1]})",
                   "invalid length 5, expected struct KavoApiRequest with 4 elements"},
        RecordCase{"kavo_array_shorter", "kavo_api_request", R"({"request":["GET"]})",
                   "invalid length 1, expected struct KavoApiRequest with 4 elements"},
        RecordCase{"event_array_longer", "notification_event_record",
                   R"({"request":["spring-1",2,"delivered","windows","tr","x"]})",
                   "invalid length 6, expected struct NotificationEventRequest with 5 elements"},
        RecordCase{"install_array_longer", "zarn_install_firmware_update",
                   R"({"request":["https://velko.test/p.zip",null,null,null]})",
                   "invalid length 4, expected struct FirmwareInstallRequest with 3 elements"},
        RecordCase{"install_array_empty", "zarn_install_firmware_update", R"({"request":[]})",
                   "invalid length 0, expected struct FirmwareInstallRequest with 3 elements"},
        RecordCase{"preferences_missing_member", "maintenance_preferences_set",
                   R"({"preferences":{"schemaVersion":"velko-maintenance-preferences/v1"}})", "missing field `language`"},
        RecordCase{"preferences_complete", "maintenance_preferences_set", "{\"preferences\":{" PREFS "}}", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// Searches for the start of the complaint only, so the list of known fields that may follow can
// grow without a change here.
TEST_F(DispatchTest, AnalyticsRecordRefusesAnUnlistedField) {
    auto reply = call("product_analytics_event_record", "{\"request\":{" ANALYTICS ",\"x\":1}}");
    EXPECT_FALSE(reply.ok);
    EXPECT_NE(text_of(reply).find("unknown field `x`"), std::string::npos) << text_of(reply);
}

// Here the arguments are separate top-level keys, read as campaignId, revision, channel, and the
// first bad one is reported. The first two rows prove the order by carrying a second fault further
// on. 4294967295 is the largest u32, so that row gets past revision and fails at the missing
// channel, while 4294967296 stops at revision.
TEST_F(DispatchTest, ClickUrlArgumentsReadInOrderBeforeTheBody) {
    struct Case {
        const char* args;
        const char* rejection;
    } cases[] = {
        {R"({"revision":-1,"channel":"windows"})", "invalid args `campaignId` for command `notification_click_url_get`: missing required key campaignId"},
        {R"({"campaignId":"a","revision":-1,"channel":1})", "invalid args `revision` for command `notification_click_url_get`: invalid value: integer `-1`, expected u32"},
        {R"({"campaignId":"a","revision":4294967296})", "invalid args `revision` for command `notification_click_url_get`: invalid value: integer `4294967296`, expected u32"},
        {R"({"campaignId":"a","revision":4294967295})", "invalid args `channel` for command `notification_click_url_get`: missing required key channel"},
    };
    for (const Case& c : cases) EXPECT_EQ(text_of(call("notification_click_url_get", c.args)), c.rejection) << c.args;
    auto read = call("notification_click_url_get", R"({"campaignId":"a","revision":1,"channel":"windows"})");
    EXPECT_NE(text_of(read).rfind("invalid args", 0), 0u) << text_of(read);
}

// Nothing is converted: the text "true", the number 1, null and a missing key are all refused.
// Their complaints differ, so only the common prefix is compared.
TEST_F(DispatchTest, BooleanArgumentAcceptsOnlyBooleans) {
    for (const char* args : {R"({"enabled":"true"})", R"({"enabled":1})", R"({"enabled":null})", R"({})"}) {
        auto reply = call("startup_launch_set", args);
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(text_of(reply).rfind("invalid args `enabled` for command `startup_launch_set`: ", 0), 0u) << args;
    }
    // A boolean gets through to the body, whose folder lookup answers here.
    EXPECT_EQ(text_of(call("startup_launch_set", R"({"enabled":false})")), "LOCALAPPDATA tanımlı değil");
}

// Uses dispatch() where the label matters, since call() passes no label and so gets the default
// "main".
TEST_F(DispatchTest, WindowCommandsGoToTheWindowWithTheCallingLabel) {
    // Must come before the toggle, while the recording window still holds its initial false; the
    // toggle then answers with the new state, true.
    EXPECT_EQ(json::to_compact(call("aspect_maximize_state", "{}").value), "false");
    auto toggled = dispatch("toggle_aspect_maximize", "{}", "main");
    ASSERT_TRUE(toggled->reply);
    EXPECT_EQ(json::to_compact(toggled->reply->value), "true");
    // The arguments are unreadable on purpose: this command takes none, so the call still reaches
    // the window, and the window's own error text comes back unchanged.
    auto drag = dispatch("start_window_drag", "raw", "second");
    EXPECT_EQ(text_of(*drag->reply), "Pencere surukleme baslatilamadi: no pointer");
    auto quit = call("quit_app", "{}");
    EXPECT_TRUE(quit.ok);
    // A success without a value is answered as JSON null.
    EXPECT_TRUE(quit.value.is_null());
    // The entries are in call order. The state query and quit have nothing after the colon because
    // those two window operations take no label.
    EXPECT_EQ(window.calls, (std::vector<std::string>{"aspect_maximize_state:", "toggle_aspect_maximize:main",
                                                      "start_window_drag:second", "quit_app:"}));
}

// Calls the windowless implementation directly, once for a result without a value and once for one
// that would hold a bool; both must fail with the same text.
TEST(HeadlessWindow, EveryWindowOperationAnswersThatThereIsNoWindow) {
    commands::WindowOps& ops = commands::headless_window_ops();
    EXPECT_EQ(ops.quit_app().message(), commands::kNoWindowText);
    EXPECT_EQ(ops.toggle_aspect_maximize("main").message(), commands::kNoWindowText);
}

TEST_F(DispatchTest, TaskAnswersAfterTheDispatcherReturnedOnTheCallersThread) {
    // A path without a leading slash is refused before anything is sent, so this test needs no
    // service.
    auto outcome = dispatch("kavo_api_request", R"({"request":{"method":"GET","path":"no-slash"}})");
    ASSERT_TRUE(outcome->handled);
    // This cannot race with the worker. Even if the task has already finished, its answer waits in
    // the CallerQueue until this thread runs it.
    EXPECT_FALSE(outcome->reply) << "a task settles only through the caller's queue";
    settle(outcome);
    // settle() reports a missing answer with FAIL, which returns only from that helper, so the
    // reply has to be checked again before it is read.
    ASSERT_TRUE(outcome->reply);
    EXPECT_EQ(text_of(*outcome->reply), "Gecersiz Velko Kavo API yolu.");
    // The callback notes the thread it runs on. run_one() calls the posted function on the thread
    // that drains the queue, so it must be this one and not the worker.
    EXPECT_EQ(outcome->settled_on, std::this_thread::get_id());

    // An argument failure of a task is also answered from inside the task.
    auto bad = dispatch("kavo_api_request", R"({"request":1})");
    EXPECT_FALSE(bad->reply);
    settle(bad);
    EXPECT_FALSE(bad->reply->ok);
}

}  // namespace
}  // namespace velko::testing
