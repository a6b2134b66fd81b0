/*
 * Drains the product analytics queue by one bounded batch per run. run_analytics_step first
 * consults the preferences and the clock, then sorts the listed files into taken, waiting and
 * discarded, posts the taken ones as one JSON body and unlinks them once the answer is a success.
 * Reads and removals go through the folder descriptor opened with the queue. `taken` and `events`
 * grow together, so the names removed are those of the events sent.
 */
#include "agent/analytics_upload.h"

#include "core/fs.h"
#include "core/os_error.h"
#include "maintenance/maintenance_state.h"
#include "services/analytics_record.h"
#include "services/preferences.h"

#include <velko/build_time.h>

#include <algorithm>
#include <cerrno>
#include <unistd.h>

namespace velko::agent {
namespace {

Result<services::ProductEvent> read_queued_event(const fs::Descriptor& queue, const std::string& name) {
    auto file = fs::open_for_reading_at(queue, name);
    // An open failure is carried into the same Result as a read failure, so both leave through the
    // one message below.
    auto read = file ? fs::read_bounded(*file, services::kProductEventFileCap) : Result<fs::BoundedRead>(file.error());
    if (!read) return Error::with_cause("ürün analitiği olayı okunamadı", read.message());
    if (read->too_large) return make_error("kuyruktaki ürün analitiği olayı çok büyük");
    auto event = services::read_product_event(read->bytes);
    if (!event) return Error::with_cause("ürün analitiği kuyruğu bozuk", event.message());
    return event;
}

// Stops at the first failure: the names before it are gone, while those after it stay queued and
// are taken again by a later cycle.
Result<void> remove_sent(const fs::Descriptor& queue, const std::vector<std::string>& names) {
    for (const auto& name : names) {
        // A file the desktop program removed in the meantime is a failed removal too.
        if (::unlinkat(queue.get(), name.c_str(), 0) != 0)
            return Error::with_cause("gönderilen ürün analitiği olayı silinemedi", os_error_text(errno));
    }
    return {};
}

}  // namespace

std::uint64_t built_at_unix() { return build::kBuiltAtUnix; }

AnalyticsContext AnalyticsContext::for_this_build() {
    AnalyticsContext context;
    context.site = services::MakerSite::from_build_settings();
    return context;
}

Result<Url> telemetry_endpoint_url(const services::MakerSite& site) {
    auto url = parse_url(site.origin + std::string(kTelemetryPath));
    if (!url) return make_error("ürün analitiği endpoint geçersiz");
    if (url->scheme != "https" || url->host != site.domain)
        return make_error("ürün analitiği endpoint izinli Velko HTTPS alanında değil");
    return url;
}

std::string write_product_event_batch(const std::vector<services::ProductEvent>& events) {
    std::string body = "{\"schemaVersion\":\"" + std::string(kProductEventBatchSchema) + "\",\"events\":[";
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (i != 0) body += ',';
        body += services::write_product_event(events[i]);
    }
    return body + "]}";
}

Result<AnalyticsReport> run_analytics_step(const AnalyticsContext& context, const std::filesystem::path& state_dir,
                                           const SemVer& current_version) {
    const std::string folder = state_dir.string();
    VELKO_TRY(services::MaintenancePreferences preferences, services::maintenance_preferences_load(folder));
    if (!preferences.productAnalytics) {
        VELKO_TRY(std::size_t removed, services::analytics_queue_clear(folder));
        // The number removed travels only in the status text: three cleared files give
        // "disabled-cleared-3", with `queued` and `discarded` at 0.
        return AnalyticsReport{false, 0, 0, "disabled-cleared-" + std::to_string(removed)};
    }

    VELKO_TRY(services::QueuedEvents queued, services::analytics_queue_open(folder));
    // A reference into `queued`, which also holds the folder descriptor used below, so `queued`
    // has to live until the step ends.
    const std::vector<std::string>& listed = queued.names;
    const std::uint64_t now = maintenance::unix_now(*context.clock);
    // Tested before a queue file is opened: a clock reading 1970 would put good events far more
    // than 30 days ahead, and the loop below would remove them as bad files. A clock equal to the
    // build time counts as set.
    if (now < context.clock_set_from_unix) return AnalyticsReport{true, listed.size(), 0, std::string(kClockNotSet)};
    std::vector<std::string> taken;
    std::vector<services::ProductEvent> events;
    std::uint64_t discarded = 0;
    std::uint64_t waiting = 0;
    for (const auto& name : listed) {
        // Counts only taken files, so waiting and bad ones use up no place in the batch. Files
        // after the fiftieth taken one are not opened in this cycle.
        if (taken.size() == kEventsPerUpload) break;
        auto event = read_queued_event(queued.folder->descriptor, name);
        // Left for a later cycle and counted as queued: the clock has not yet passed it.
        if (event && services::product_event_waits_for_clock(*event, now)) {
            ++waiting;
            continue;
        }
        if (!event || !services::product_event_validate(*event, now).ok()) {
            // Left in place it would stop every later cycle at the same file.
            if (::unlinkat(queued.folder->descriptor.get(), name.c_str(), 0) == 0) ++discarded;
            continue;
        }
        taken.push_back(name);
        events.push_back(std::move(event).value());
    }
    // What stays in the folder once the taken files are removed: with 60 listed, 50 taken and 2
    // discarded, 8 are left, whether waiting, not reached, or bad but not removable.
    const std::uint64_t left = listed.size() - taken.size() - discarded;
    if (taken.empty()) {
        // A bad file that could not be removed is still queued: the queue is not empty.
        const std::string_view status = waiting > 0 ? kWaitingForClock : left > 0 ? "nothing-to-send" : kQueueEmpty;
        return AnalyticsReport{true, left, 0, std::string(status), discarded};
    }

    HttpClientOptions options;
    options.user_agent = "Velko Maintenance Agent/" + current_version.to_string();
    options.timeout = context.timeout;
    // No redirect is followed, so the events go just to the URL that telemetry_endpoint_url
    // checked.
    options.redirect_policy = [](const Url&, const std::vector<std::string>&) { return RedirectDecision::stop; };
    options.network = context.network;
    auto client = HttpClient::create(std::move(options));
    if (!client) return Error::with_cause("ürün analitiği istemcisi oluşturulamadı", client.message());
    VELKO_TRY(Url url, telemetry_endpoint_url(context.site));

    HttpRequest request;
    request.method = "POST";
    request.url = std::move(url);
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = write_product_event_batch(events);
    // The answer's body is not read: the transfer ends at its first byte, once the status is known.
    request.body_cap = 0;
    auto response = client->send(request);
    // With a body cap of 0, an answer that has a body can come back as an error that still carries
    // its head, so the status is judged from either place. Only a failure without a head is
    // reported as a failed send.
    const HttpResponseHead* head = nullptr;
    if (response) head = &response->head;
    else if (response.error().head) head = &*response.error().head;
    else return response.error().with_context("ürün analitiği gönderilemedi");
    if (!head->success()) return make_error("ürün analitiği endpoint HTTP durumu: " + head->status_text());

    // Comes last, because removing the files before a good status is known would lose the events
    // of a failed send. A failed removal makes the whole step an error even though the batch was
    // accepted.
    VELKO_TRY_VOID(remove_sent(queued.folder->descriptor, taken));
    return AnalyticsReport{true, left, taken.size(), "sent", discarded};
}

}  // namespace velko::agent
