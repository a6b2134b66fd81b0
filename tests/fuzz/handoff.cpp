// The second start's hand-off as the running instance reads it from its socket: garbage is refused
// (none), and what is accepted encodes back to the same bytes.
#include "fuzz_check.h"
#include "webview/single_instance.h"

using namespace velko;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = fuzz::as_text(data, size);
    auto handoff = webview::handoff_decode(bytes);
    if (!handoff) return 0;
    const std::string encoded = webview::handoff_encode(*handoff);
    auto again = webview::handoff_decode(encoded);
    VELKO_FUZZ_CHECK(again && again->argv == handoff->argv && again->cwd == handoff->cwd, encoded);
    VELKO_FUZZ_CHECK(encoded == bytes, encoded);
    return 0;
}
