// Digests were computed once with node's crypto and sha256sum, never by the code under test.
#include "services/product_events.h"

#include <gtest/gtest.h>

#include <functional>

namespace velko::services {
namespace {

// A fixed time handed to the validator, so the time cases do not depend on the clock.
constexpr std::uint64_t kNow = 1700000000;

// Fields not set here keep their defaults: the optional ones are absent and the counters are 0.
// Each test changes a copy.
ProductEvent valid_event() {
    ProductEvent e;
    e.schemaVersion = "velko-product-event/v1";
    e.eventId = std::string(64, 'a');
    e.installKey = std::string(64, 'b');
    e.eventType = "app_opened";
    e.occurredAtUnix = kNow;
    e.appVersion = "1.2.25";
    return e;
}

// Both lists join to the same text, abc, yet their digests differ, so the boundaries between parts
// are hashed too. Without that, different lists could share an id.
TEST(HashParts, ZeroByteAfterEveryPart) {
    EXPECT_EQ(hash_parts_hex({"abc"}), "dc1114cd074914bd872cc1f9a23ec910ea2203bc79779ab2e17da25782a624fc");
    EXPECT_EQ(hash_parts_hex({"a", "bc"}), "aa795aa4bbb6117911ef062e271bcb05ccfd58ea439da7d46a44e3a3fcefa790");
}

// A key of the wrong length is a shape error, while 64 characters that are not all lower-case hex
// give the key error. Shape is judged first, as the last row shows with both faults. An absent
// device key is valid, but an empty one is not. Limits are inclusive: 600 seconds ahead passes,
// 601 does not.
TEST(ProductEventValidate, Rules) {
    const std::string kShape = "kuyruktaki ürün analitiği olayı geçersiz";
    const std::string kKey = "ürün analitiği anonim anahtarı geçersiz";
    struct Case { const char* what; std::function<void(ProductEvent&)> change; std::string message; };
    const Case cases[] = {
        {"valid", [](auto&) {}, ""},
        {"device key null", [](auto& e) { e.deviceKey.reset(); }, ""},
        {"device key empty", [](auto& e) { e.deviceKey = ""; }, kShape},
        {"device key upper", [](auto& e) { e.deviceKey = std::string(64, 'C'); }, kKey},
        {"event id upper", [](auto& e) { e.eventId = std::string(64, 'A'); }, kKey},
        {"event id 63", [](auto& e) { e.eventId = std::string(63, 'a'); }, kShape},
        {"install key not hex", [](auto& e) { e.installKey = std::string(64, 'g'); }, kKey},
        {"schema", [](auto& e) { e.schemaVersion = "velko-product-event/v2"; }, kShape},
        {"event type case", [](auto& e) { e.eventType = "App_opened"; }, kShape},
        {"now plus 600", [](auto& e) { e.occurredAtUnix = kNow + 600; }, ""},
        {"now plus 601", [](auto& e) { e.occurredAtUnix = kNow + 601; }, kShape},
        {"time 0", [](auto& e) { e.occurredAtUnix = 0; }, kShape},
        {"active 315360000", [](auto& e) { e.activeSeconds = 315360000; }, ""},
        {"active 315360001", [](auto& e) { e.activeSeconds = 315360001; }, kShape},
        {"pulls over", [](auto& e) { e.pullCount = 1000000001; }, kShape},
        {"axis 100", [](auto& e) { e.maxAxisPercent = 100; }, ""},
        {"axis 101", [](auto& e) { e.maxAxisPercent = 101; }, kShape},
        {"errors 65535", [](auto& e) { e.errorCount = 65535; }, ""},
        {"app version two parts", [](auto& e) { e.appVersion = "1.2"; }, kShape},
        {"app version with v", [](auto& e) { e.appVersion = "v1.2.25"; }, kShape},
        {"app version pre-release", [](auto& e) { e.appVersion = "1.2.25-beta.1"; }, ""},
        {"shape wins over key", [](auto& e) { e.eventId = std::string(64, 'A'); e.occurredAtUnix = 0; }, kShape},
    };
    for (const auto& c : cases) {
        // Starts from a valid event each time, so a row's result comes from its own change.
        ProductEvent e = valid_event();
        c.change(e);
        auto result = product_event_validate(e, kNow);
        EXPECT_EQ(result ? std::string() : result.message(), c.message) << c.what;
    }
    // The limit is now plus 600 seconds. At UINT64_MAX - 10 a wrapping sum would give 589 and
    // refuse this event; stopping at UINT64_MAX accepts it.
    ProductEvent late = valid_event();
    late.occurredAtUnix = UINT64_MAX;
    EXPECT_TRUE(product_event_validate(late, UINT64_MAX - 10)) << "the bound saturates";
}

TEST(ProductEventRecords, WriteAndReadBack) {
    ProductEvent e = valid_event();
    e.productCode = "KVRD2C7";
    // An optional set to false must be written as false, distinct from the null of an absent one.
    e.calibrationValid = false;
    const std::string text = write_product_event(e);
    // Absent optionals are written as null instead of being dropped, and the key order is fixed.
    EXPECT_EQ(text,
              R"({"schemaVersion":"velko-product-event/v1","eventId":")" + std::string(64, 'a') +
                  R"(","installKey":")" + std::string(64, 'b') +
                  R"(","deviceKey":null,"eventType":"app_opened","occurredAtUnix":1700000000,"appVersion":"1.2.25",)"
                  R"("productCode":"KVRD2C7","firmwareVersion":null,"hardwareRevision":null,"curveProfile":null,)"
                  R"("calibrationValid":false,"activeSeconds":0,"pullCount":0,"maxAxisPercent":0,"errorCount":0,)"
                  R"("reconnectCount":0})");
    auto back = read_product_event(text);
    ASSERT_TRUE(back) << back.message();
    // Full equality shows that null reads back as absent and that no field is lost on the way.
    EXPECT_EQ(*back, e);
}

TEST(ProductEventRecords, ReaderRefusals) {
    ProductEvent e = valid_event();
    const std::string text = write_product_event(e);
    // Spoils one place in a valid record. The searched text must occur in it, or replace throws,
    // so these strings have to follow any change in the written format.
    auto with = [&](const std::string& from, const std::string& to) {
        std::string t = text;
        t.replace(t.find(from), from.size(), to);
        return t;
    };
    struct Case { std::string text; bool ok; };
    // Leaving out an optional field is accepted, but a missing counter is refused. An errorCount
    // of 65536 fails on reading because it is one above the 65535 that validation accepts; unknown
    // keys and numbers given as strings fail too.
    const Case cases[] = {
        {with(R"("reconnectCount":0})", R"("reconnectCount":0,"extra":1})"), false},
        {with(R"("pullCount":0)", R"("pullCount":"0")"), false},
        {with(R"("activeSeconds":0,)", ""), false},
        {with(R"("productCode":null,)", ""), true},
        {with(R"("errorCount":0)", R"("errorCount":65536)"), false},
    };
    for (const auto& c : cases) EXPECT_EQ(read_product_event(c.text).ok(), c.ok) << c.text;
}

}  // namespace
}  // namespace velko::services
