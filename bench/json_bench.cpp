// Reading and writing a 256 KiB document of campaign-like records: our DOM reader, our typed record
// reader, our compact and canonical writers, and nlohmann::json parsing the same text.
#include "core/json.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdio>

namespace bench {

struct Copy {
    std::string title;
    std::string body;
    std::optional<std::string> cta;
};
// Declared beside Copy because For<Copy> makes this namespace an associated one, so an unqualified
// json_record call finds the overload by argument-dependent lookup.
inline auto json_record(velko::json::For<Copy>) {
    using R = Copy;
    namespace j = velko::json;
    return j::record<R>("Copy", j::field("title", &R::title), j::field("body", &R::body), j::field("cta", &R::cta));
}

struct Entry {
    std::string id;
    std::uint32_t revision = 0;
    bool enabled = false;
    // Empty for even-numbered records, so both the present and the absent case are measured.
    std::optional<std::uint8_t> percent;
    std::vector<std::string> channels;
    std::uint64_t size = 0;
    std::map<std::string, Copy> locales;
};
inline auto json_record(velko::json::For<Entry>) {
    using R = Entry;
    namespace j = velko::json;
    return j::record<R>("Entry", j::field("id", &R::id), j::field("revision", &R::revision),
                        j::field("enabled", &R::enabled), j::field("percent", &R::percent),
                        j::field("channels", &R::channels), j::field("size", &R::size),
                        j::field("locales", &R::locales));
}

struct Document {
    std::string schemaVersion;
    std::vector<Entry> entries;
};
inline auto json_record(velko::json::For<Document>) {
    using R = Document;
    namespace j = velko::json;
    return j::record<R>("Document", j::field("schemaVersion", &R::schemaVersion), j::field("entries", &R::entries));
}

// Deterministic text of at least `bytes` bytes, pretty-printed like a stored file.
std::string make_document(std::size_t bytes) {
    Document doc{"velko-bench/v1", {}};
    std::uint32_t n = 0;
    std::string text;
    while (text.size() < bytes) {
        // The counter `n` runs on across batches and keeps ids unique: the second batch starts at
        // campaign-64.
        for (int k = 0; k < 64; ++k, ++n) {
            Entry e;
            e.id = "campaign-" + std::to_string(n);
            e.revision = n * 7919u;
            e.enabled = n % 3 != 0;
            // The remainder stays within 0 to 100 and so fits the eight-bit field: record 99 gets
            // 99, 101 gets 0 and 103 gets 2.
            if (n % 2) e.percent = static_cast<std::uint8_t>(n % 101);
            e.channels = {"stable", n % 4 ? "beta" : "internal"};
            // Widened before multiplying: in 32 bits the product would wrap from n = 4097 on.
            e.size = std::uint64_t{n} * 1048573u;
            // The literal is split before "ekme" because a hex escape takes every hex digit that
            // follows, and the "e" would be read as part of \xA7. The quotes and the newline make
            // the writer and the readers handle escapes.
            e.locales["tr"] = Copy{"Yeni s\xC3\xBCr\xC3\xBCm " + std::to_string(n), "G\xC3\xBC\xC3\xA7l\xC3\xBC fren \xC3\xA7" "ekme \"ayar\xC4\xB1\"\n", "\xC4\xB0ncele"};
            e.locales["en"] = Copy{"New release " + std::to_string(n), "Stronger handbrake pull\tsettings", std::nullopt};
            e.locales["de"] = Copy{"Neue Version", "St\xC3\xA4rker ziehen \xE2\x80\x94 jetzt", "Ansehen"};
            doc.entries.push_back(std::move(e));
        }
        text = velko::json::to_pretty(doc);
    }
    return text;
}

// Built on the first call and shared from then on. The benchmarks call it before their timed loop,
// so making the text is not measured.
const std::string& document() {
    static const std::string text = make_document(256 * 1024);
    return text;
}

// The tree is destroyed inside the loop, so the time covers freeing it as well as building it.
void BM_VelkoParseValue(benchmark::State& state) {
    const std::string& text = document();
    for (auto _ : state) {
        auto v = velko::json::parse_value(text);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_VelkoParseValue);

void BM_VelkoParseRecords(benchmark::State& state) {
    const std::string& text = document();
    for (auto _ : state) {
        auto d = velko::json::parse<Document>(text);
        // A failed read marks the run as an error, so an early exit is not reported as a reading
        // speed.
        if (!d) state.SkipWithError(d.message().c_str());
        benchmark::DoNotOptimize(d);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_VelkoParseRecords);

// The tree is parsed once, before timing starts, which leaves only the step from tree to typed
// records in the loop.
void BM_VelkoValueToRecords(benchmark::State& state) {
    const auto value = velko::json::parse_value(document());
    for (auto _ : state) {
        auto d = velko::json::from_value<Document>(*value);
        benchmark::DoNotOptimize(d);
    }
    // Counted in bytes of the source text, though none is read here, so that the rate compares
    // with the parsing benchmarks.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document().size()));
}
BENCHMARK(BM_VelkoValueToRecords);

void BM_VelkoCanonical(benchmark::State& state) {
    const auto value = velko::json::parse_value(document());
    std::size_t out_size = 0;
    for (auto _ : state) {
        auto out = velko::json::to_canonical(*value);
        out_size = out->size();
        benchmark::DoNotOptimize(out);
    }
    // The rate is per byte written, not per byte of the indented source text.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out_size));
}
BENCHMARK(BM_VelkoCanonical);

void BM_VelkoCompact(benchmark::State& state) {
    const auto value = velko::json::parse_value(document());
    std::size_t out_size = 0;
    for (auto _ : state) {
        std::string out = velko::json::to_compact(*value);
        out_size = out.size();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out_size));
}
BENCHMARK(BM_VelkoCompact);

// Counterpart of BM_VelkoParseValue: same text, also read into a generic tree that is freed in
// each round.
void BM_NlohmannParse(benchmark::State& state) {
    const std::string& text = document();
    for (auto _ : state) {
        auto v = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NlohmannParse);

void BM_NlohmannDump(benchmark::State& state) {
    const auto value = nlohmann::json::parse(document());
    std::size_t out_size = 0;
    for (auto _ : state) {
        // Without an indent argument dump() writes everything on one line, which makes
        // BM_VelkoCompact the one to compare with.
        std::string out = value.dump();
        out_size = out.size();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out_size));
}
BENCHMARK(BM_NlohmannDump);

}  // namespace bench
