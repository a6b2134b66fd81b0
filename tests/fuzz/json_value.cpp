// Any text into a value: a refusal is the reader's own text; an accepted value written compact,
// pretty or canonical reads back equal, and the canonical form is a fixed point.
#include "fuzz_check.h"

using namespace velko;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    Result<json::Value> value = json::parse_value(text);
    if (!value.ok()) {
        VELKO_FUZZ_CHECK(fuzz::is_json_reader_text(value.message(), true), value.message());
        return 0;
    }
    for (const std::string& written : {json::to_compact(*value), json::to_pretty(*value)}) {
        Result<json::Value> again = json::parse_value(written);
        VELKO_FUZZ_CHECK(again.ok(), again.ok() ? written : again.message());
        VELKO_FUZZ_CHECK(*again == *value, written);
    }
    // The signed form refuses only with its two texts; both forms are fixed points.
    json::CanonicalOptions release;
    json::CanonicalOptions general;
    general.allow_floating_point = true;
    general.allow_non_ascii_keys = true;
    for (const json::CanonicalOptions* options : {&release, &general}) {
        Result<std::string> canonical = json::to_canonical(*value, *options);
        if (!canonical.ok()) {
            VELKO_FUZZ_CHECK(options == &release && (canonical.message() == release.floating_point_message ||
                                                     canonical.message() == release.non_ascii_key_message),
                             canonical.message());
            continue;
        }
        Result<json::Value> again = json::parse_value(*canonical);
        VELKO_FUZZ_CHECK(again.ok(), *canonical);
        Result<std::string> twice = json::to_canonical(*again, *options);
        VELKO_FUZZ_CHECK(twice.ok() && *twice == *canonical, *canonical);
    }
    return 0;
}
