/*
 * Checks one analytics request and writes it as an event file into the queue folder.
 * product_event_enqueue asks the user's preference first, then checks the request, then the room
 * in the queue, and only after that draws the time, process id and counter from which the event's
 * id is hashed. The finished event is validated as a whole before it is written. The one state
 * shared between calls is the atomic event counter, which keeps apart events recorded by one
 * process at the same time value.
 */
#include "services/analytics_record.h"

#include "core/os_error.h"
#include "core/semver.h"
#include "core/unicode.h"
#include "maintenance/maintenance_state.h"
#include "core/fs.h"
#include "services/preferences.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <system_error>

namespace velko::services {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTextInvalid = "ürün analitiği metin alanı geçersiz";

// Starts again at 0 in each process, which is why the nonce also holds the process id and the
// time.
std::atomic<std::uint64_t> g_event_counter{0};

bool text_byte_allowed(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

// All limits are inclusive. 315360000 seconds are 3650 days of 86400 seconds. The percent needs
// its test because its 8-bit type reaches 255.
bool counters_within_limits(const ProductAnalyticsCommandRequest& r) {
    return r.activeSeconds <= 315360000 && r.pullCount <= 1000000000 && r.maxAxisPercent <= 100 &&
           r.errorCount <= 10000 && r.reconnectCount <= 10000;
}

}  // namespace

Result<ProductAnalyticsCommandRequest> product_analytics_request_read(const json::Value& value) {
    return json::from_value<ProductAnalyticsCommandRequest>(value);
}

// The length is measured in bytes after trimming: " KVRD2C7 " counts 7 and comes back without its
// spaces, while "   " comes back as absent and is no error.
Result<std::optional<std::string>> analytics_text_field_check(const std::optional<std::string>& value,
                                                              std::size_t max_bytes) {
    if (!value) return std::optional<std::string>();
    std::string_view trimmed = trim_white_space(*value);
    if (trimmed.empty()) return std::optional<std::string>();
    if (trimmed.size() > max_bytes || !std::all_of(trimmed.begin(), trimmed.end(), text_byte_allowed))
        return make_error(std::string(kTextInvalid));
    return std::optional<std::string>(std::string(trimmed));
}

// Relaxed order is enough, since callers need only distinct values and no other memory is
// published through the counter.
std::uint64_t product_event_counter_next() { return g_event_counter.fetch_add(1, std::memory_order_relaxed); }

ProductEventContext product_event_context_now() {
    return {maintenance::unix_now(), static_cast<std::uint32_t>(::getpid()),
            product_event_counter_next()};
}

Result<bool> product_event_enqueue(const std::string& maintenance_folder, std::string_view seed,
                                   std::string_view app_version, const ProductAnalyticsCommandRequest& request,
                                   const ProductEventContextSource& context) {
    VELKO_TRY(MaintenancePreferences preferences, maintenance_preferences_load(maintenance_folder));
    // Comes before the checks of the request, so with analytics off even a malformed request gives
    // false rather than an error, and no queue folder is made.
    if (!preferences.productAnalytics) return false;
    if (!parse_semver(app_version)) return make_error("ürün analitiği app sürümü geçersiz");
    if (!product_event_type_is_known(request.eventType) || !counters_within_limits(request))
        return make_error("ürün analitiği olay alanları geçersiz");

    VELKO_TRY(std::optional<std::string> product_code, analytics_text_field_check(request.productCode, 16));
    // An absent code passes; the event then carries no device key.
    if (product_code && *product_code != "KVRD2C7") return make_error("ürün analitiği ürün kodu desteklenmiyor");
    VELKO_TRY(std::optional<std::string> device_uid, analytics_text_field_check(request.deviceUid, 64));
    VELKO_TRY(std::optional<std::string> hardware_revision, analytics_text_field_check(request.hardwareRevision, 16));
    VELKO_TRY(std::optional<std::string> curve_profile, analytics_text_field_check(request.curveProfile, 24));
    VELKO_TRY(std::optional<std::string> firmware_version, analytics_text_field_check(request.firmwareVersion, 24));
    if (firmware_version) {
        // The leading 'v's are dropped for this check only: "v1.2.0" is tested as "1.2.0" but
        // stored as "v1.2.0".
        std::string_view bare = *firmware_version;
        while (!bare.empty() && bare.front() == 'v') bare.remove_prefix(1);
        if (!parse_semver(bare)) return make_error("ürün analitiği firmware sürümü geçersiz");
    }

    // The descriptor is held until the write at the end, so the event lands in the folder opened
    // here.
    auto queue = maintenance::open_maintenance_folder(maintenance_folder, kAnalyticsQueueFolder, platform::MakeFolder::yes);
    if (!queue) return Error::with_cause("ürün analitiği kuyruğu oluşturulamadı", queue.error());
    VELKO_TRY(std::vector<std::string> queued, analytics_queue_list(maintenance_folder));
    // With 511 events waiting this one is still written, with 512 it is dropped. Part files do not
    // count, as the listing leaves them out.
    if (queued.size() >= kAnalyticsQueueLimit) return false;

    // Asked once, so the nonce, the event's time and its validation share the same `now`, and a
    // refused request uses up no counter value.
    const ProductEventContext now = context();
    // Time 1700000000, process 42 and counter 0 give "1700000000-42-0". The separators keep
    // neighbouring numbers from running together.
    const std::string nonce =
        std::to_string(now.now) + "-" + std::to_string(now.process_id) + "-" + std::to_string(now.counter);

    ProductEvent event;
    event.schemaVersion = std::string(kProductEventSchema);
    event.eventId = hash_parts_hex({kProductEventSchema, seed, nonce, request.eventType});
    // Hashed without the nonce, so every event with the same seed carries the same install key,
    // while the event id changes with each recording.
    event.installKey = hash_parts_hex({"velko-product-install/v1", seed});
    // The device uid goes only into this hash and is not copied into the event. Without a uid, all
    // devices of the product under one seed share the key made with "local-device".
    if (product_code)
        event.deviceKey = hash_parts_hex(
            {"velko-product-device/v1", seed, *product_code, device_uid ? std::string_view(*device_uid) : "local-device"});
    event.eventType = request.eventType;
    event.occurredAtUnix = now.now;
    event.appVersion = std::string(app_version);
    event.productCode = product_code;
    event.firmwareVersion = firmware_version;
    event.hardwareRevision = hardware_revision;
    event.curveProfile = curve_profile;
    event.calibrationValid = request.calibrationValid;
    event.activeSeconds = request.activeSeconds;
    event.pullCount = request.pullCount;
    event.maxAxisPercent = request.maxAxisPercent;
    event.errorCount = request.errorCount;
    event.reconnectCount = request.reconnectCount;
    VELKO_TRY_VOID(product_event_validate(event, now.now));

    const std::string text = write_product_event(event);
    // Measured on the written JSON in bytes, before anything reaches the disk; exactly 4096 still
    // passes.
    if (text.size() > kProductEventFileCap) return make_error("ürün analitiği olayı boyut sınırını aştı");
    // The ".json" ending is what makes the queue's listing count this file as an event.
    VELKO_TRY_VOID(velko::fs::write_atomically(queue->descriptor, event.eventId + ".json", text,
                                               {"ürün analitiği geçici olayı oluşturulamadı", "ürün analitiği olayı yazılamadı",
                                                "ürün analitiği olayı etkinleştirilemedi"}));
    return true;
}

}  // namespace velko::services
