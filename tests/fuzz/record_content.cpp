// The content document, as the desktop program and the agent each read it; the desktop's checks
// refuse with their own texts and never throw.
#include "fuzz_check.h"
#include "services/content.h"
#include "services/site.h"

using namespace velko;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    fuzz::check_record_text<services::BasicContentResponse<services::DesktopContentNames>>(text);
    fuzz::check_record_text<services::BasicContentResponse<services::AgentContentNames>>(text);
    auto document = services::decode_content_response(text);
    if (document.ok()) {
        Result<void> checked = services::content_document_validate(*document, services::MakerSite::for_host("velko.test"));
        VELKO_FUZZ_CHECK(checked.ok() || !checked.message().empty(), text);
        auto written = services::decode_content_response(services::write_content_response(*document));
        VELKO_FUZZ_CHECK(written.ok() && *written == *document, text);
    }
    return 0;
}
