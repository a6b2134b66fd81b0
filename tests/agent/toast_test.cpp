/*
 * Follows a campaign and its localized copy into toast XML and on to a toast system that records
 * instead of displaying. The XML tests compare the built text literally or read it back with the
 * parser, which shows what a reader of the XML would see. The ShowToast tests go through
 * show_campaign_toast and then ask the recorder what arrived, how often it was initialised and
 * uninitialised, and whether objects are still alive. Failures are planted in the recorder by
 * stage, so the order of the stages and the clean-up after each can be checked.
 */
#include "agent/toast.h"
#include "support/recording_toast.h"

#include <gtest/gtest.h>

namespace velko::agent {
namespace {

using Stage = RecordingToastSystem::Stage;

// Category and image are the parts that change the XML: without a category the attribution is the
// general "Velko Sim Racing", and without an image there is no image element. The click URL is not
// derived from the campaign but passed to the builder separately.
services::Campaign campaign_with(std::optional<std::string> category, std::optional<std::string> image) {
    services::Campaign c;
    c.id = "spring-sale";
    c.revision = 1;
    c.category = std::move(category);
    c.imageUrl = std::move(image);
    return c;
}

// The ampersand is deliberate test data: it has to appear as &amp; in each attribute that carries
// the link.
const std::string kClick = "https://velko.test/wp-json/velko-control/v1/click?campaignId=spring-sale&revision=1";

// The whole text is compared, so element order and attribute order count as well. With a link and
// a label the link is written twice, as the toast's launch value and as the button's arguments.
TEST(ToastXml, TemplateFilledInOrder) {
    const services::LocalizedCopy copy{"Yeni sürüm", "Hemen güncelleyin", "Güncelle"};
    EXPECT_EQ(build_toast_xml(campaign_with("survey", "https://cdn.velko.test/a.png?w=1&h=2"), copy, kClick),
              "<toast activationType=\"protocol\" launch=\""
              "https://velko.test/wp-json/velko-control/v1/click?campaignId=spring-sale&amp;revision=1\">"
              "<visual><binding template=\"ToastGeneric\">"
              "<image placement=\"hero\" src=\"https://cdn.velko.test/a.png?w=1&amp;h=2\"/>"
              "<text>Yeni sürüm</text><text>Hemen güncelleyin</text>"
              "<text placement=\"attribution\">Velko \u2022 Anket</text></binding></visual>"
              "<actions><action content=\"Güncelle\" arguments=\""
              "https://velko.test/wp-json/velko-control/v1/click?campaignId=spring-sale&amp;revision=1\" "
              "activationType=\"protocol\"/></actions></toast>");

    // No click URL: neither launch attributes nor actions, whatever the copy's label.
    EXPECT_EQ(build_toast_xml(campaign_with(std::nullopt, std::nullopt), copy, std::nullopt),
              "<toast><visual><binding template=\"ToastGeneric\"><text>Yeni sürüm</text><text>Hemen güncelleyin</text>"
              "<text placement=\"attribution\">Velko Sim Racing</text></binding></visual></toast>");

    // A click URL without a label: launch attributes, no actions.
    const std::string without_label =
        build_toast_xml(campaign_with(std::nullopt, std::nullopt), {"h", "b", std::nullopt}, kClick);
    // rfind with position 0 can match only at the start, so a result of 0 means "begins with". The
    // same idiom checks message prefixes further down.
    EXPECT_EQ(without_label.rfind("<toast activationType=\"protocol\" launch=\"", 0), 0u);
    EXPECT_EQ(without_label.find("<actions>"), std::string::npos);
}

// Input is taken as plain text, never as already escaped, so the ampersand of "&amp;" is escaped
// again and gives "&amp;amp;".
TEST(ToastXml, EscapesOnlyTheFiveMarkupCharacters) {
    EXPECT_EQ(xml_escape("a\"b&c'd<e>f"), "a&quot;b&amp;c&apos;d&lt;e&gt;f");
    EXPECT_EQ(xml_escape("&amp;"), "&amp;amp;");
    // The control character stays here, because removing what XML cannot carry is a step apart
    // from escaping.
    const std::string untouched = "ğüşİı\t\n\x01\x7f";
    EXPECT_EQ(xml_escape(untouched), untouched);
}

// Text XML 1.0 cannot carry would fail the toast in every cycle; it is taken out before the XML is
// built, in every field, and what remains reads back as written.
TEST(ToastXml, CharactersXmlCannotCarryAreTakenOutOfEveryField) {
    using namespace std::string_literals;
    // Some literals are split because a hex escape swallows following hex digits: "\x01b" would be
    // the single byte 0x1B. The s suffix keeps the text after the NUL, which a plain literal would
    // lose on conversion to std::string.
    const struct {
        std::string text;
        // Forbidden characters vanish, while broken UTF-8 is replaced by U+FFFD: the lone C3 byte
        // gives one, and the encoded surrogate ED A0 80 gives three, one for each byte. U+FFFE and
        // U+FFFF are removed, but U+FFFD and 0x7F are allowed and stay.
        std::string shown;
        // A parser turns a tab or newline in an attribute into a space, so "tab\tline\n" reads
        // back as "tab line ", whereas element text keeps both.
        std::string in_attribute;  // attribute values read back with their white space normalised
    } cases[] = {
        {"a\x01" "b\x1f\x7f c", "ab\x7f c", "ab\x7f c"},
        {"nul\0here"s, "nulhere", "nulhere"},
        {"tab\tline\n", "tab\tline\n", "tab line "},
        {"\xEF\xBF\xBEnon\xEF\xBF\xBF" "chars\xEF\xBF\xBD", "nonchars\xEF\xBF\xBD", "nonchars\xEF\xBF\xBD"},
        {"bad \xC3 byte \xED\xA0\x80", "bad \xEF\xBF\xBD byte \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD",
         "bad \xEF\xBF\xBD byte \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"ğüşİı 🏁 ]]> &amp;", "ğüşİı 🏁 ]]> &amp;", "ğüşİı 🏁 ]]> &amp;"},
    };
    for (const auto& c : cases) {
        // The text also serves as the category, where it matches no known one; its job there is
        // only to pass through without spoiling the XML.
        auto campaign = campaign_with(c.text, "https://cdn.velko.test/" + c.text);
        const services::LocalizedCopy copy{c.text, c.text, c.text};
        const std::string click = kClick + c.text;
        auto parsed = parse_toast_xml(build_toast_xml(campaign, copy, click));
        ASSERT_TRUE(parsed) << parsed.message();
        EXPECT_EQ(parsed->headline, c.shown);
        EXPECT_EQ(parsed->body, c.shown);
        // The label is held in the button's content attribute, hence the normalised form, unlike
        // headline and body, which are element text.
        EXPECT_EQ(parsed->action_label, c.in_attribute);
        EXPECT_EQ(parsed->image, "https://cdn.velko.test/" + c.in_attribute);
        EXPECT_EQ(parsed->launch, kClick + c.in_attribute);
        EXPECT_EQ(parsed->action_arguments, kClick + c.in_attribute);
    }
    // What is not well-formed is still refused by the parser.
    EXPECT_EQ(parse_toast_xml("<toast><text>a</toast>").message().rfind("Windows notification XML'i geçersiz: ", 0), 0u);
}

// Matching is exact and case-sensitive: "Survey" gets the general header just as an unknown or
// absent category does.
TEST(ToastXml, HeaderByExactCategory) {
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {"survey", "Velko • Anket"},         {"service", "Velko • Servis"},
        {"firmware", "Velko • Firmware"},    {"app_update", "Velko • Helmdeck"},
        {"Survey", "Velko Sim Racing"},      {"product_news", "Velko Sim Racing"},
        {std::nullopt, "Velko Sim Racing"},  {"anything", "Velko Sim Racing"},
    };
    for (const auto& [category, header] : cases) EXPECT_EQ(toast_header(category), header) << category.value_or("-");
}

// The code is printed as eight uppercase hex digits. It stands in parentheses after a description
// and alone when the description is empty, so no stray space or brackets remain.
TEST(ToastSystemErrors, DescriptionAndCode) {
    EXPECT_EQ(toast_system_error_text("Access is denied.", 0x80070005u), "Access is denied. (0x80070005)");
    EXPECT_EQ(toast_system_error_text("", 0x8000000Eu), "0x8000000E");
    EXPECT_EQ(toast_show_error("x (0x00000001)").message, "Windows notification gösterilemedi: x (0x00000001)");
}

// GoogleTest builds a new fixture for each test, so the recorder's counts start afresh. The target
// points at this recorder, and a test that needs separate counts passes one of its own.
class ShowToast : public ::testing::Test {
protected:
    RecordingToastSystem system;
    ToastTarget target{&system, "com.velko.velkohelmdeck.shell"};
};

TEST_F(ShowToast, MarkupCharactersArriveAsWritten) {
    const services::LocalizedCopy copy{"<b>&'\"</b>", "İndirim %20 ğ", "Aç & gör"};
    auto shown = show_campaign_toast(target, campaign_with("service", "https://velko.test/i.png"), copy, kClick);
    ASSERT_TRUE(shown) << shown.message();

    ASSERT_EQ(system.shown().size(), 1u);
    // The link is expected first as the launch value and last as the button's arguments. The copy
    // is compared unescaped, so "<b>" has to arrive as text and "%20" must not be decoded.
    const ToastContent expected{kClick, "https://velko.test/i.png", copy.headline, copy.body, "Velko • Servis",
                                *copy.actionLabel, kClick};
    EXPECT_EQ(system.shown()[0], expected);
    EXPECT_EQ(system.app_ids(), std::vector<std::string>{"com.velko.velkohelmdeck.shell"});
    EXPECT_EQ(system.initialised(), 1);
    EXPECT_EQ(system.uninitialised(), 1);
    EXPECT_EQ(system.live_objects(), 0);
}

// The recorder supplies the same error text at each stage, and only the prefix tells which one
// failed. When initialising itself fails there is nothing to undo, so uninitialise must not run;
// after any later failure it runs exactly once and no object stays alive.
TEST_F(ShowToast, EachFailureStopsTheRestAndUninitialisesOnceAfterInitialising) {
    struct Case { std::optional<Stage> stage; std::string headline; std::string message; int uninitialised; };
    const Case cases[] = {
        {Stage::initialise, "h", "Windows Runtime başlatılamadı: mode changed (0x80010106)", 0},
        {Stage::create_toast, "h", "Windows notification oluşturulamadı: mode changed (0x80010106)", 1},
        {Stage::create_notifier, "h", "Velko Windows notification kaydı bulunamadı: mode changed (0x80010106)", 1},
        {Stage::show, "h", "Windows notification gösterilemedi: mode changed (0x80010106)", 1},
    };
    for (const auto& c : cases) {
        RecordingToastSystem fresh;
        if (c.stage) fresh.fail(*c.stage, "mode changed (0x80010106)");
        auto shown = show_campaign_toast({&fresh, "id"}, campaign_with(std::nullopt, std::nullopt),
                                         {c.headline, "b", std::nullopt}, std::nullopt);
        ASSERT_FALSE(shown) << c.message;
        EXPECT_EQ(shown.message().rfind(c.message, 0), 0u) << shown.message();
        EXPECT_TRUE(fresh.shown().empty()) << c.message;
        EXPECT_EQ(fresh.uninitialised(), c.uninitialised) << c.message;
        EXPECT_EQ(fresh.live_objects(), 0) << c.message;
    }
}

TEST_F(ShowToast, ConsecutiveToastsAreIndependent) {
    // The 2 selects the second call to show: the first toast gets through and the next one fails.
    // Each call initialises and uninitialises for itself, so both counts reach 2 despite the
    // failure.
    system.fail(Stage::show, "busy", 2);
    const services::LocalizedCopy copy{"h", "b", std::nullopt};
    EXPECT_TRUE(show_campaign_toast(target, campaign_with(std::nullopt, std::nullopt), copy, std::nullopt));
    EXPECT_FALSE(show_campaign_toast(target, campaign_with(std::nullopt, std::nullopt), copy, std::nullopt));
    EXPECT_EQ(system.shown().size(), 1u);
    EXPECT_EQ(system.initialised(), 2);
    EXPECT_EQ(system.uninitialised(), 2);
}

}  // namespace
}  // namespace velko::agent
