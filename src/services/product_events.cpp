/*
 * Gives product events their JSON form, their validity rules and the hash over several texts.
 * Reading only parses, so an event from a file still has to pass the validation with the caller's
 * clock. The check for events that wait for the clock reuses that validation with the event's own
 * date, which leaves the other rules in force.
 */
#include "services/product_events.h"

#include "core/hex.h"
#include "core/json.h"
#include "core/semver.h"
#include "core/sha256.h"

#include <algorithm>
#include <limits>

namespace velko::services {

// These key names are the format of the queued files: a renamed key no longer matches events that
// are already on disk.
inline auto json_record(json::For<ProductEvent>) {
    using R = ProductEvent;
    return json::record<R>(
        "ProductEvent", json::field("schemaVersion", &R::schemaVersion), json::field("eventId", &R::eventId),
        json::field("installKey", &R::installKey), json::field("deviceKey", &R::deviceKey),
        json::field("eventType", &R::eventType), json::field("occurredAtUnix", &R::occurredAtUnix),
        json::field("appVersion", &R::appVersion), json::field("productCode", &R::productCode),
        json::field("firmwareVersion", &R::firmwareVersion), json::field("hardwareRevision", &R::hardwareRevision),
        json::field("curveProfile", &R::curveProfile), json::field("calibrationValid", &R::calibrationValid),
        json::field("activeSeconds", &R::activeSeconds), json::field("pullCount", &R::pullCount),
        json::field("maxAxisPercent", &R::maxAxisPercent), json::field("errorCount", &R::errorCount),
        json::field("reconnectCount", &R::reconnectCount));
}

namespace {

// The validation refuses a type that is not listed here, so a new event type has to be added
// before events of that type can pass.
constexpr std::string_view kEventTypes[] = {
    "app_opened",          "usage_summary",         "curve_changed",           "support_opened",
    "device_connected",    "device_disconnected",   "product_card_viewed",     "product_card_clicked",
    "calibration_completed", "firmware_update_started", "firmware_update_completed", "firmware_update_failed",
};

// Passes the text's own size, so this tests the characters only; the length of 64 is checked
// separately.
bool hex_digits_only(std::string_view text) { return is_hex_lower(text, text.size()); }

// How far ahead of the clock an event may be dated and still be sent.
constexpr std::uint64_t kAllowedAheadSeconds = 600;
// Further ahead than this no clock that is merely unsynced explains it.
constexpr std::uint64_t kClockCatchUpSeconds = 30 * 86400;

}  // namespace

std::string hash_parts_hex(std::initializer_list<std::string_view> parts) {
    Sha256 hash;
    // The zero byte marks where a part ends: "ab", "c" and "a", "bc" would otherwise hash the same
    // bytes. The explicit length 1 is needed, because a view built from the bare literal would
    // stop at the zero and be empty.
    for (std::string_view part : parts) hash.update(part).update(std::string_view("\0", 1));
    return hash.finish_hex();
}

bool product_event_type_is_known(std::string_view type) {
    return std::find(std::begin(kEventTypes), std::end(kEventTypes), type) != std::end(kEventTypes);
}

Result<void> product_event_validate(const ProductEvent& e, std::uint64_t now) {
    // Near the top of the 64-bit range the sum would wrap to a small number and make valid dates
    // look too late, so it stops at the maximum. With now = 1000 the latest accepted date is 1600.
    const std::uint64_t latest = now > std::numeric_limits<std::uint64_t>::max() - kAllowedAheadSeconds
                                     ? std::numeric_limits<std::uint64_t>::max()
                                     : now + kAllowedAheadSeconds;
    // The device key may be absent, but one that is present must have the full length. The test
    // for absence comes first, so an empty optional is never dereferenced.
    bool shape = e.schemaVersion == kProductEventSchema && e.eventId.size() == 64 && e.installKey.size() == 64 &&
                 (!e.deviceKey || e.deviceKey->size() == 64) && product_event_type_is_known(e.eventType) &&
                 parse_semver(e.appVersion).ok() && e.occurredAtUnix != 0 && e.occurredAtUnix <= latest &&
                 e.activeSeconds <= 315360000 && e.pullCount <= 1000000000 && e.maxAxisPercent <= 100;
    if (!shape) return make_error("kuyruktaki ürün analitiği olayı geçersiz");
    // Reached only with keys of the right length, so this message means that a key holds a
    // character outside lower-case hex.
    if (!hex_digits_only(e.eventId) || !hex_digits_only(e.installKey) || (e.deviceKey && !hex_digits_only(*e.deviceKey)))
        return make_error("ürün analitiği anonim anahtarı geçersiz");
    return {};
}

bool product_event_waits_for_clock(const ProductEvent& event, std::uint64_t now) {
    // Also keeps the unsigned subtraction below from wrapping for a date in the past.
    if (event.occurredAtUnix <= now) return false;
    const std::uint64_t ahead = event.occurredAtUnix - now;
    // Checked at its own date, the event must pass every other rule.
    return ahead > kAllowedAheadSeconds && ahead < kClockCatchUpSeconds &&
           product_event_validate(event, event.occurredAtUnix).ok();
}

std::string write_product_event(const ProductEvent& event) { return json::to_compact(event); }

Result<ProductEvent> read_product_event(std::string_view bytes) { return json::parse<ProductEvent>(bytes); }

}  // namespace velko::services
