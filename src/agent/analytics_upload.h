#pragma once
// The cycle's analytics step: with product analytics on, up to 50 queued events go to the
// telemetry endpoint in one POST and the sent files are removed after a 2xx answer; a queue file
// that is no valid event is removed on the way and the next one taken in its place, while an event
// dated ahead of a clock still set behind is passed over and kept for a later cycle (one dated 30
// days or more ahead is a bad file). A clock earlier than the build was never set (a lost
// clock battery reads 1970): nothing is judged by it, so the step sends and removes nothing until it
// is set. With analytics off the queue is emptied. The queue files are the step's only memory:
// whatever fails leaves them for a later cycle. Nothing is written to state.json.
#include "core/http.h"
#include "core/json.h"
#include "core/result.h"
#include "core/semver.h"
#include "core/url.h"
#include "platform/clock.h"
#include "services/product_events.h"
#include "services/site.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velko::agent {

inline constexpr std::string_view kTelemetryPath = "/wp-json/velko-control/v1/telemetry";
inline constexpr std::string_view kProductEventBatchSchema = "velko-product-event-batch/v1";
inline constexpr std::size_t kEventsPerUpload = 50;

// `status` when nothing is sent: no queued file at all; queued events all dated ahead of the clock;
// a clock that was never set.
inline constexpr std::string_view kQueueEmpty = "queue-empty";
inline constexpr std::string_view kWaitingForClock = "waiting-for-clock";
inline constexpr std::string_view kClockNotSet = "clock-not-set";

struct AnalyticsReport {
    bool enabled = true;
    std::uint64_t queued = 0;
    std::uint64_t sent = 0;
    std::string status;
    // Queue files that could not be read or were no valid event: removed, so they cannot block the
    // queue for good.
    std::uint64_t discarded = 0;
    bool operator==(const AnalyticsReport&) const = default;
};

inline auto json_record(json::For<AnalyticsReport>) {
    using R = AnalyticsReport;
    return json::record<R>("AnalyticsReport", json::field("enabled", &R::enabled), json::field("queued", &R::queued),
                           json::field("sent", &R::sent), json::field("status", &R::status),
                           json::field("discarded", &R::discarded));
}

// Unix seconds when this build was made: a clock earlier than that was never set.
std::uint64_t built_at_unix();

// What the step reaches beyond its arguments. The endpoint is the site's origin with the
// telemetry path; it must be https on the site's domain itself.
struct AnalyticsContext {
    NetworkConfig network = NetworkConfig::production();
    services::MakerSite site;
    const platform::Clock* clock = &platform::system_clock();
    // A clock earlier than this is not set.
    std::uint64_t clock_set_from_unix = built_at_unix();
    std::chrono::milliseconds timeout{15000};

    static AnalyticsContext for_this_build();
};

// https and exactly the site's domain (no subdomain): "ürün analitiği endpoint izinli Velko HTTPS
// alanında değil"; "ürün analitiği endpoint geçersiz" when it does not parse.
Result<Url> telemetry_endpoint_url(const services::MakerSite& site);

// {"schemaVersion":"velko-product-event-batch/v1","events":[...]}, each event written anew.
std::string write_product_event_batch(const std::vector<services::ProductEvent>& events);

Result<AnalyticsReport> run_analytics_step(const AnalyticsContext& context, const std::filesystem::path& state_dir,
                                           const SemVer& current_version);

}  // namespace velko::agent
