#pragma once
// Product-analytics events and their on-disk queue: one `<eventId>.json` file per event in the
// `analytics-queue` folder of the maintenance folder. The desktop program fills it, the agent
// drains it, both clear it when analytics is off. Files appear only by renaming a complete
// `.json.part`, so a reader never sees half an event; no lock is taken.
#include "core/result.h"
#include "platform/own_folder.h"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velko::services {

struct ProductEvent {
    std::string schemaVersion;
    std::string eventId;
    std::string installKey;
    std::optional<std::string> deviceKey;
    std::string eventType;
    std::uint64_t occurredAtUnix = 0;
    std::string appVersion;
    std::optional<std::string> productCode;
    std::optional<std::string> firmwareVersion;
    std::optional<std::string> hardwareRevision;
    std::optional<std::string> curveProfile;
    std::optional<bool> calibrationValid;
    std::uint32_t activeSeconds = 0;
    std::uint32_t pullCount = 0;
    std::uint8_t maxAxisPercent = 0;
    std::uint16_t errorCount = 0;
    std::uint16_t reconnectCount = 0;
    bool operator==(const ProductEvent&) const = default;
};

inline constexpr std::string_view kProductEventSchema = "velko-product-event/v1";
inline constexpr std::string_view kAnalyticsQueueFolder = "analytics-queue";

// SHA-256 hex over each part's bytes followed by one 0x00 (after the last part too).
std::string hash_parts_hex(std::initializer_list<std::string_view> parts);

bool product_event_type_is_known(std::string_view type);

// `now` is unix_now() of the caller.
Result<void> product_event_validate(const ProductEvent& event, std::uint64_t now);

// An event valid in every rule but its date, dated more than the check allows but less than 30 days
// ahead of `now`: what a clock still set behind makes of an event queued before it was set right.
// It stays queued until the clock has passed it.
bool product_event_waits_for_clock(const ProductEvent& event, std::uint64_t now);

// Compact JSON, all 17 keys in order, none as null.
std::string write_product_event(const ProductEvent& event);
// One whole queued file; the error is the reader's description.
Result<ProductEvent> read_product_event(std::string_view bytes);

// The queue folder as checked (none when missing) and its `.json` files (not `.json.part`, nor one
// whose owner is not the folder's), names sorted ascending: the events are read and removed relative
// to that folder, never looked up again by path.
struct QueuedEvents {
    std::optional<platform::OwnFolder> folder;
    std::vector<std::string> names;
};
Result<QueuedEvents> analytics_queue_open(const std::string& maintenance_folder);
// The same as full paths. A missing folder is an empty queue.
Result<std::vector<std::string>> analytics_queue_list(const std::string& maintenance_folder);
// Removes every listed file; the number removed.
Result<std::size_t> analytics_queue_clear(const std::string& maintenance_folder);
// Removes every part file in the queue folder, whatever its age: with analytics off no recording
// may finish. Removal failures other than a file already gone give "ürün analitiği kuyruğu
// temizlenemedi: {e}".
Result<void> analytics_queue_remove_parts(const std::string& maintenance_folder);

// A name the queue keeps: text after the last dot exactly "json", something before that dot.
bool analytics_queue_name_kept(std::string_view file_name);

}  // namespace velko::services
