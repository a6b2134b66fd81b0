#pragma once
// Recording one product-analytics event from the page into the queue.
#include "core/json.h"
#include "core/result.h"
#include "services/product_events.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velko::services {

struct ProductAnalyticsCommandRequest {
    std::string eventType;
    std::optional<std::string> productCode;
    std::optional<std::string> deviceUid;
    std::optional<std::string> firmwareVersion;
    std::optional<std::string> hardwareRevision;
    std::optional<std::string> curveProfile;
    std::optional<bool> calibrationValid;
    std::uint32_t activeSeconds = 0;
    std::uint32_t pullCount = 0;
    std::uint8_t maxAxisPercent = 0;
    std::uint16_t errorCount = 0;
    std::uint16_t reconnectCount = 0;
    bool operator==(const ProductAnalyticsCommandRequest&) const = default;
};

inline auto json_record(json::For<ProductAnalyticsCommandRequest>) {
    using R = ProductAnalyticsCommandRequest;
    return json::record<R>(
        "ProductAnalyticsCommandRequest", json::field("eventType", &R::eventType),
        json::field("productCode", &R::productCode), json::field("deviceUid", &R::deviceUid),
        json::field("firmwareVersion", &R::firmwareVersion), json::field("hardwareRevision", &R::hardwareRevision),
        json::field("curveProfile", &R::curveProfile), json::field("calibrationValid", &R::calibrationValid),
        json::field_or("activeSeconds", &R::activeSeconds, 0u), json::field_or("pullCount", &R::pullCount, 0u),
        json::field_or("maxAxisPercent", &R::maxAxisPercent, 0), json::field_or("errorCount", &R::errorCount, 0),
        json::field_or("reconnectCount", &R::reconnectCount, 0));
}

// The command argument `request`; the error is the reader's description.
Result<ProductAnalyticsCommandRequest> product_analytics_request_read(const json::Value& value);

inline constexpr std::size_t kAnalyticsQueueLimit = 512;
inline constexpr std::size_t kProductEventFileCap = 4096;

// Trimmed of Unicode white space; empty counts as absent; at most `max_bytes` of A-Z a-z 0-9 . _ -
Result<std::optional<std::string>> analytics_text_field_check(const std::optional<std::string>& value,
                                                              std::size_t max_bytes);

// The process-wide event counter: 0 at start, one value per recording past the queue-length test.
std::uint64_t product_event_counter_next();

// What a recording takes from its surroundings once the queue has room; tests supply fixed values.
struct ProductEventContext {
    std::uint64_t now = 0;
    std::uint32_t process_id = 0;
    std::uint64_t counter = 0;
};
using ProductEventContextSource = std::function<ProductEventContext()>;
// unix_now(), this process's id and the next counter value.
ProductEventContext product_event_context_now();

// True: queued; false: analytics off or the queue full. `context` is asked once the queue has room.
Result<bool> product_event_enqueue(const std::string& maintenance_folder, std::string_view seed,
                                   std::string_view app_version, const ProductAnalyticsCommandRequest& request,
                                   const ProductEventContextSource& context = product_event_context_now);

}  // namespace velko::services
