// The toast XML built from an announcement's texts (any valid UTF-8, as the content reader lets
// through) always parses, and shows what it was given: texts made only of characters XML carries
// as they are come back unchanged.
#include "agent/toast.h"
#include "core/unicode.h"
#include "fuzz_check.h"

#include <fuzzer/FuzzedDataProvider.h>

using namespace velko;

namespace {

// Decodes one scalar of valid UTF-8 at `i`.
char32_t next_scalar(std::string_view s, std::size_t& i) {
    const auto b = static_cast<unsigned char>(s[i]);
    const std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = n == 1 ? b : n == 2 ? b & 0x1F : n == 3 ? b & 0x0F : b & 0x07;
    for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += n;
    return c;
}

// Characters an XML 1.0 parser hands back as written: in element text no CR (line ends are
// normalised), in attributes no TAB, LF or CR either (attribute values are normalised).
bool carried_as_is(std::string_view s, bool attribute) {
    for (std::size_t i = 0; i < s.size();) {
        const char32_t c = next_scalar(s, i);
        const bool allowed = c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
                             (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
        if (!allowed || c == 0xD || (attribute && (c == 0x9 || c == 0xA))) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    services::Campaign campaign;
    services::LocalizedCopy copy;
    copy.headline = in.ConsumeRandomLengthString(200);
    copy.body = in.ConsumeRandomLengthString(600);
    if (in.ConsumeBool()) copy.actionLabel = in.ConsumeRandomLengthString(60);
    if (in.ConsumeBool()) campaign.imageUrl = in.ConsumeRandomLengthString(200);
    if (in.ConsumeBool()) campaign.category = in.ConsumeRandomLengthString(20);
    std::optional<std::string> click;
    if (in.ConsumeBool()) click = in.ConsumeRemainingBytesAsString();
    for (const std::string* text : {&copy.headline, &copy.body})
        if (!is_valid_utf8(*text)) return 0;
    for (const std::optional<std::string>* text : {&copy.actionLabel, &campaign.imageUrl, &campaign.category, &click})
        if (*text && !is_valid_utf8(**text)) return 0;

    const std::string xml = agent::build_toast_xml(campaign, copy, click);
    Result<agent::ToastContent> shown = agent::parse_toast_xml(xml);
    VELKO_FUZZ_CHECK(shown.ok(), shown.ok() ? xml : shown.message() + "\n  " + xml);
    if (carried_as_is(copy.headline, false)) VELKO_FUZZ_CHECK(shown->headline == copy.headline, xml);
    if (carried_as_is(copy.body, false)) VELKO_FUZZ_CHECK(shown->body == copy.body, xml);
    VELKO_FUZZ_CHECK(shown->attribution == agent::toast_header(campaign.category), xml);
    if (click && carried_as_is(*click, true)) {
        VELKO_FUZZ_CHECK(shown->launch == click, xml);
        if (copy.actionLabel && carried_as_is(*copy.actionLabel, true))
            VELKO_FUZZ_CHECK(shown->action_label == copy.actionLabel && shown->action_arguments == click, xml);
    }
    if (campaign.imageUrl && carried_as_is(*campaign.imageUrl, true))
        VELKO_FUZZ_CHECK(shown->image == campaign.imageUrl, xml);
    return 0;
}
