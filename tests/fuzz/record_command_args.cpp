// Command arguments as the bridge delivers them: one JSON text whose objects keep repeated keys, read
// into each argument record the commands take. Refusals are the reader's texts; an accepted record
// turned back into a value reads back equal.
#include "commands/records.h"
#include "fuzz_check.h"
#include "services/analytics_record.h"
#include "services/notification_events.h"
#include "services/preferences.h"

using namespace velko;

namespace {

template <class T>
void check_argument(const json::Value& value) {
    Result<T> read = json::from_value<T>(value);
    if (!read.ok()) {
        VELKO_FUZZ_CHECK(fuzz::is_json_reader_text(read.message(), false), read.message());
        return;
    }
    Result<T> again = json::from_value<T>(json::to_value(*read));
    VELKO_FUZZ_CHECK(again.ok() && *again == *read, json::to_compact(value));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Result<json::Value> value = json::parse_value(fuzz::as_text(data, size), {.keep_duplicate_keys = true});
    if (!value.ok()) {
        VELKO_FUZZ_CHECK(fuzz::is_json_reader_text(value.message(), true), value.message());
        return 0;
    }
    check_argument<commands::FirmwareInstallRequest>(*value);
    check_argument<commands::KavoApiRequest>(*value);
    check_argument<services::MaintenancePreferences>(*value);
    check_argument<services::ProductAnalyticsCommandRequest>(*value);
    check_argument<services::NotificationEventRequest>(*value);
    // The services' own readers add checks of their own to the record reader; they never throw.
    (void)services::product_analytics_request_read(*value);
    (void)services::notification_event_request_read(*value);
    (void)services::maintenance_preferences_read_arg(*value);
    return 0;
}
