// Digests were computed once with node's crypto and sha256sum, never by the code under test.
#include "services/analytics_record.h"

#include "services/preferences.h"
#include "support/temp_dir.h"

#include "files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <algorithm>

namespace velko::services {
namespace {

namespace fs = std::filesystem;

const std::string kSeed = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// Holds only for the fixture's default context together with kSeed. A change to either needs a new
// digest, since the event's file name is built from this id.
const std::string kEventId = "c7c74c3f8e59457ebfe504eb0b797e7570570ffed563d50bfdcbd341bcbf2c71";  // 1700000000-4242-0
const std::string kInstallKey = "8adde51434b451759b1a7bb481cc75e164dc2c1ef2519bef7a8f098b8a5c0814";
// The device key expected when a request has a product code but no device uid; with a uid the key
// is kUidDeviceKey instead.
const std::string kLocalDeviceKey = "caa5a6261ecc002d25cf847f0aaa743a61a6b8b04f5b1c63cd5885e72443d18a";
const std::string kUidDeviceKey = "65bb0fe016024dc220d6bdb46dfbb6f6885a29ddd5f57b6e41dd7e29a6db0b04";  // UID-42

using test_files::read_file;

// Gives each test an empty maintenance folder and a fixed event context, so that ids, file names
// and whole file contents can be compared with constants. The tests change the context or the
// folder between calls to record.
class Recording : public ::testing::Test {
protected:
    // Must stay declared before folder and queue, whose initialisers read its path; members are
    // initialised in order of declaration.
    testing::TempDir dir;
    std::string folder = dir.path().string();
    fs::path queue = dir.path() / "analytics-queue";
    // Counts how often the recorder asked for a context. The tests use it to tell whether a
    // refused event had already used up a counter value.
    int context_calls = 0;
    ProductEventContext context{1700000000, 4242, 0};

    // The answer has three outcomes: an error when the request or its surroundings are refused,
    // false when nothing was queued though nothing was wrong, true when the event was written. The
    // callback reads the context at the time of the call, so a test can change it between two
    // records.
    Result<bool> record(const ProductAnalyticsCommandRequest& request, std::string_view version = "1.2.25") {
        return product_event_enqueue(folder, kSeed, version, request, [this] {
            ++context_calls;
            return context;
        });
    }
    // The one queued event.
    ProductEvent queued() {
        // Fits only a folder with exactly one queued file; a test that records more than once has
        // to use a fresh folder for each.
        auto listed = analytics_queue_list(folder);
        EXPECT_TRUE(listed && listed->size() == 1);
        auto event = read_product_event(read_file(listed->front()));
        EXPECT_TRUE(event) << event.message();
        return event ? *event : ProductEvent{};
    }
};

// The smallest request the recorder accepts. The other fields keep their defaults, so a test case
// changes just the field it is about.
ProductAnalyticsCommandRequest opened() {
    ProductAnalyticsCommandRequest r;
    r.eventType = "app_opened";
    return r;
}

TEST_F(Recording, MinimalRequestWritesOneValidEvent) {
    auto result = record(opened());
    ASSERT_TRUE(result) << result.message();
    EXPECT_TRUE(*result);
    const fs::path file = queue / (kEventId + ".json");
    ASSERT_TRUE(fs::exists(file));
    EXPECT_FALSE(fs::exists(queue / (kEventId + ".json.part")));
    // Compares the whole text, so the order of the keys, the explicit nulls and the zero counters
    // are all part of what is checked. Adding or moving a field in the written event makes this
    // fail.
    EXPECT_EQ(read_file(file),
              R"({"schemaVersion":"velko-product-event/v1","eventId":")" + kEventId + R"(","installKey":")" +
                  kInstallKey +
                  R"(","deviceKey":null,"eventType":"app_opened","occurredAtUnix":1700000000,"appVersion":"1.2.25",)"
                  R"("productCode":null,"firmwareVersion":null,"hardwareRevision":null,"curveProfile":null,)"
                  R"("calibrationValid":null,"activeSeconds":0,"pullCount":0,"maxAxisPercent":0,"errorCount":0,)"
                  R"("reconnectCount":0})");
    EXPECT_TRUE(product_event_validate(queued(), 1700000000));
}

TEST_F(Recording, FieldRules) {
    const std::string kText = "ürün analitiği metin alanı geçersiz";
    const std::string kFields = "ürün analitiği olay alanları geçersiz";
    const std::string kCode = "ürün analitiği ürün kodu desteklenmiyor";
    const std::string kFirmware = "ürün analitiği firmware sürümü geçersiz";
    struct Case {
        const char* what;
        std::function<void(ProductAnalyticsCommandRequest&)> change;
        std::string message;                              // empty: queued
        std::function<void(const ProductEvent&)> check;   // on the queued event
    };
    // The inner lambda captures want by value because it is called long after this helper has
    // returned.
    auto device_key = [](std::optional<std::string> want) {
        return [want](const ProductEvent& e) { EXPECT_EQ(e.deviceKey, want); };
    };
    // Many rows come in pairs around a limit, such as 24 and 25 characters for the curve or 10000
    // and 10001 errors. The expected message also fixes which check answers first: a 17-byte code
    // and a firmware version with a plus sign fail as text, before the code or version rule is
    // reached. A uid of 65 characters is refused even without a product code, although a valid uid
    // alone gives no device key.
    const Case cases[] = {
        {"code trimmed, no uid", [](auto& r) { r.productCode = "  KVRD2C7\t"; }, "",
         [](const ProductEvent& e) {
             EXPECT_EQ(e.productCode, "KVRD2C7");
             EXPECT_EQ(e.deviceKey, kLocalDeviceKey);
         }},
        {"unicode white space trimmed", [](auto& r) { r.productCode = "\u00a0KVRD2C7\u3000"; }, "",
         device_key(kLocalDeviceKey)},
        {"code with uid", [](auto& r) { r.productCode = "KVRD2C7"; r.deviceUid = " UID-42 "; }, "", device_key(kUidDeviceKey)},
        {"uid without code", [](auto& r) { r.deviceUid = "UID-42"; }, "", device_key(std::nullopt)},
        {"code only spaces", [](auto& r) { r.productCode = "   "; }, "", device_key(std::nullopt)},
        {"code lower case", [](auto& r) { r.productCode = "kvrd2c7"; }, kCode, nullptr},
        {"code 17 bytes", [](auto& r) { r.productCode = std::string(17, 'K'); }, kText, nullptr},
        {"uid 64", [](auto& r) { r.productCode = "KVRD2C7"; r.deviceUid = std::string(64, 'u'); }, "", nullptr},
        {"uid 65", [](auto& r) { r.deviceUid = std::string(65, 'u'); }, kText, nullptr},
        {"uid inner space", [](auto& r) { r.deviceUid = "ab cd"; }, kText, nullptr},
        {"curve non-ascii", [](auto& r) { r.curveProfile = "eğri"; }, kText, nullptr},
        {"curve 24", [](auto& r) { r.curveProfile = std::string(24, 'c'); }, "", nullptr},
        {"curve 25", [](auto& r) { r.curveProfile = std::string(25, 'c'); }, kText, nullptr},
        {"hardware 17", [](auto& r) { r.hardwareRevision = std::string(17, 'h'); }, kText, nullptr},
        {"firmware v kept", [](auto& r) { r.firmwareVersion = "v1.4.2"; }, "",
         [](const ProductEvent& e) { EXPECT_EQ(e.firmwareVersion, "v1.4.2"); }},
        {"firmware vv kept", [](auto& r) { r.firmwareVersion = "vv1.4.2"; }, "",
         [](const ProductEvent& e) { EXPECT_EQ(e.firmwareVersion, "vv1.4.2"); }},
        {"firmware capital V", [](auto& r) { r.firmwareVersion = "V1.4.2"; }, kFirmware, nullptr},
        {"firmware two parts", [](auto& r) { r.firmwareVersion = "1.4"; }, kFirmware, nullptr},
        {"firmware plus sign", [](auto& r) { r.firmwareVersion = "1.4.2+7"; }, kText, nullptr},
        {"errors 10000", [](auto& r) { r.errorCount = 10000; }, "", nullptr},
        {"errors 10001", [](auto& r) { r.errorCount = 10001; }, kFields, nullptr},
        {"reconnects 10001", [](auto& r) { r.reconnectCount = 10001; }, kFields, nullptr},
        {"axis 101", [](auto& r) { r.maxAxisPercent = 101; }, kFields, nullptr},
        {"active over", [](auto& r) { r.activeSeconds = 315360001; }, kFields, nullptr},
        {"pulls over", [](auto& r) { r.pullCount = 1000000001; }, kFields, nullptr},
        {"type case", [](auto& r) { r.eventType = "App_Opened"; }, kFields, nullptr},
        {"type padded", [](auto& r) { r.eventType = " app_opened"; }, kFields, nullptr},
        {"counters kept", [](auto& r) { r.eventType = "usage_summary"; r.activeSeconds = 7; r.pullCount = 8;
                                        r.maxAxisPercent = 9; r.errorCount = 10; r.reconnectCount = 11;
                                        r.calibrationValid = true; }, "",
         [](const ProductEvent& e) {
             EXPECT_EQ(e.eventType, "usage_summary");
             // 7 + 8 + 9 + 10 + 11 = 45, so a counter that was dropped or left at zero changes the
             // sum.
             EXPECT_EQ(e.activeSeconds + e.pullCount + e.maxAxisPercent + e.errorCount + e.reconnectCount, 45u);
             EXPECT_EQ(e.calibrationValid, true);
         }},
    };
    for (const auto& c : cases) {
        // Each row needs its own folder: the context is fixed, so accepted rows would share one
        // event id and file name, and queued expects a single file. Only folder is redirected; the
        // fixture's queue path still points into the first folder and is not used here.
        testing::TempDir case_dir;
        folder = case_dir.path().string();
        ProductAnalyticsCommandRequest request = opened();
        c.change(request);
        auto result = record(request);
        if (!c.message.empty()) {
            EXPECT_FALSE(result) << c.what;
            if (!result) {
                EXPECT_EQ(result.message(), c.message) << c.what;
            }
            // A refused request must leave nothing behind in the queue, not just report its error.
            auto listed = analytics_queue_list(folder);
            EXPECT_TRUE(listed && listed->empty()) << c.what;
            continue;
        }
        ASSERT_TRUE(result) << c.what << ": " << result.message();
        EXPECT_TRUE(*result) << c.what;
        if (c.check) c.check(queued());
    }
}

// Switched-off analytics is an answer, not an error. The preference is looked at before the
// context is asked for, so no counter value is spent and no queue folder appears.
TEST_F(Recording, AnalyticsOffAnswersFalseAndCreatesNothing) {
    auto off = maintenance_preferences_default();
    off.productAnalytics = false;
    ASSERT_TRUE(maintenance_preferences_save(folder, off));
    auto result = record(opened());
    ASSERT_TRUE(result) << result.message();
    EXPECT_FALSE(*result);
    EXPECT_FALSE(fs::exists(queue));
    EXPECT_EQ(context_calls, 0);
}

TEST_F(Recording, DamagedPreferencesRejectTheCall) {
    // An unfinished object, so parsing fails. The error reaches the caller instead of the default
    // preferences being used in its place.
    std::ofstream(dir.path() / "preferences.json") << "{";
    auto result = record(opened());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.message().rfind("bildirim tercihleri bozuk: ", 0), 0u) << result.message();
}

TEST_F(Recording, QueueLimit) {
    fs::create_directories(queue);
    // The limit goes by names, so files that hold no valid event fill it too. 511 of them leave
    // room for exactly one more.
    for (int i = 0; i < 511; ++i) std::ofstream(queue / (std::to_string(i) + ".json")) << "{}";
    std::ofstream(queue / "leftover.json.part") << "{}";  // parts do not count

    auto result = record(opened());
    ASSERT_TRUE(result) << result.message();
    EXPECT_TRUE(*result) << "the 512th file is written";
    EXPECT_EQ(context_calls, 1);

    // A new counter value would give the event another id, so the refusal below comes from the
    // limit and not from a file name already taken.
    context.counter = 1;
    result = record(opened());
    ASSERT_TRUE(result) << result.message();
    EXPECT_FALSE(*result) << "a full queue takes no more";
    EXPECT_EQ(context_calls, 1) << "the counter does not advance";
    EXPECT_EQ(analytics_queue_list(folder)->size(), 512u);
}

TEST_F(Recording, ClockBefore1970FailsAfterTheCounterAdvanced) {
    // The context is taken before the finished event is validated, so this refusal still costs one
    // counter value, unlike a full queue or switched-off analytics.
    context.now = 0;
    auto result = record(opened());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.message(), "kuyruktaki ürün analitiği olayı geçersiz");
    EXPECT_EQ(context_calls, 1);
}

TEST_F(Recording, AppVersionMustBeSemantic) {
    auto result = record(opened(), "1.2");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.message(), "ürün analitiği app sürümü geçersiz");
}

// A plain file where the queue folder belongs is moved aside with its content intact, and the same
// call goes on to create the folder and queue the event.
TEST_F(Recording, QueueFolderInTheWay) {
    std::ofstream(queue) << "file";
    auto result = record(opened());
    ASSERT_TRUE(result) << result.message();
    EXPECT_TRUE(fs::is_directory(queue));
    EXPECT_EQ(read_file(queue.string() + ".damaged"), "file");
}

TEST_F(Recording, AnotherWritersPartFileIsNeitherOverwrittenNorInTheWay) {
    fs::create_directories(queue);
    std::ofstream(queue / (kEventId + ".json.part")) << "other writer";
    // A folder cannot be opened for writing, so recording would fail if it settled on this name
    // for its own part file.
    fs::create_directory(queue / (kEventId + ".json.1-a-0.part"));
    auto result = record(opened());
    ASSERT_TRUE(result) << result.message();
    EXPECT_EQ(read_file(queue / (kEventId + ".json.part")), "other writer");
    EXPECT_TRUE(fs::exists(queue / (kEventId + ".json")));
}

TEST(ProductEventCounter, TakesDistinctValuesAcrossThreads) {
    std::vector<std::uint64_t> values(4000);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // Thread t writes only the slots from t * 1000 to t * 1000 + 999, for example 2005 for
            // t = 2 and i = 5, so the vector needs no lock.
            for (int i = 0; i < 1000; ++i) values[t * 1000 + i] = product_event_counter_next();
        });
    for (auto& thread : threads) thread.join();
    // adjacent_find sees only neighbours, so equal values must be sorted next to each other first.
    // The test asks for distinct values, not for an unbroken sequence.
    std::sort(values.begin(), values.end());
    EXPECT_EQ(std::adjacent_find(values.begin(), values.end()), values.end());
}

// Covers the step from JSON to request, before the recorder's own field rules. Null is accepted
// for the product code and the calibration flag but not for a counter, unknown keys are refused,
// and eventType is required. 256 and 65536 are one more than 8 and 16 bits can hold, so they must
// fail here instead of wrapping to 0.
TEST(AnalyticsRequestRead, Rules) {
    struct Case { std::string json; bool ok; };
    const Case cases[] = {
        {R"({"eventType":"app_opened"})", true},
        {R"({"eventType":"app_opened","productCode":null,"calibrationValid":null})", true},
        {R"({"eventType":"app_opened","extra":1})", false},
        {R"({"eventType":"app_opened","pullCount":"3"})", false},
        {R"({"eventType":"app_opened","pullCount":null})", false},
        {R"({"eventType":"app_opened","maxAxisPercent":256})", false},
        {R"({"eventType":"app_opened","errorCount":65536})", false},
        {R"({"productCode":"KVRD2C7"})", false},
        {R"("app_opened")", false},
    };
    for (const auto& c : cases) {
        auto value = json::parse_value(c.json);
        // The text itself must parse, so that a failure below comes from the request reader and
        // not from malformed JSON.
        ASSERT_TRUE(value);
        auto request = product_analytics_request_read(*value);
        EXPECT_EQ(request.ok(), c.ok) << c.json << (request ? "" : " -> " + request.message());
    }
    auto wrong = product_analytics_request_read(json::parse_value("7").value());
    ASSERT_FALSE(wrong);
    EXPECT_NE(wrong.message().find("struct ProductAnalyticsCommandRequest"), std::string::npos) << wrong.message();
}

}  // namespace
}  // namespace velko::services
