/*
 * Checks how content documents are read from JSON text and written back, by comparing whole output
 * strings and the opening words of error messages. Small fragments are spliced into one shared
 * head and one shared campaign, so a case differs from a readable document in little more than the
 * part under test. Bodies go through decode_content_response; a success is then written out again
 * or compared with a second decoded record, and a failure is judged by its message. The shared
 * strings are constant, so the tests do not depend on the order they run in.
 */
#include "services/content.h"

#include <gtest/gtest.h>

namespace velko::services {
namespace {

// Carries no braces of its own, so a test can wrap it in an object and append more keys after a
// comma. The values g and e are not times, yet the documents built on them must read.
const std::string kHead = R"("schemaVersion":"velko-content/v1","generatedAt":"g","expiresAt":"e")";
// Leaves the optional keys out. The closing brace has to stay the last character, because
// campaign_with cuts one character off the end.
const std::string kCampaign =
    R"({"id":"abc","revision":1,"enabled":true,"startsAt":"s","endsAt":"e","rolloutPercent":5,)"
    R"("channels":["in_app"],"locales":{"tr":{"headline":"h","body":"b"}}})";

// The argument goes in as it stands, so it can be any JSON value: the tests also pass 7, [] and
// array forms.
std::string document_with_campaign(const std::string& campaign) {
    return "{" + kHead + R"(,"announcements":[)" + campaign + "]}";
}

// Reopens the object by dropping its last brace: a text ending in "b"}}} with "priority":1 added
// ends in "b"}},"priority":1}.
std::string campaign_with(const std::string& extra) {
    return kCampaign.substr(0, kCampaign.size() - 1) + "," + extra + "}";
}

// An empty result means the body was read, so a test that expects a fault has to check for empty
// first.
std::string read_error(const std::string& body) {
    auto document = decode_content_response(body);
    return document ? std::string() : document.message();
}

TEST(ContentRecords, MinimalDocumentReadsAndWritesEveryKey) {
    // The four JSON blanks after the closing brace must be accepted; a second value there is a
    // fault, as ReaderFaults shows.
    auto document = decode_content_response("{" + kHead + R"(,"announcements":[]})" + " \t\r\n");
    ASSERT_TRUE(document) << document.message();
    EXPECT_FALSE(document->kavoBanner);
    EXPECT_FALSE(document->kavoSecondaryBanner);
    EXPECT_EQ(write_content_response(*document),
              "{" + kHead + R"(,"kavoBanner":null,"kavoSecondaryBanner":null,"announcements":[]})");
}

TEST(ContentRecords, WritingNormalisesCampaigns) {
    // Locales sorted by byte, a repeated locale keeps its last copy, absent optionals as null,
    // strings escaped only where they must be.
    const std::string campaign =
        R"({"locales":{"tr":{"body":"b","headline":"h"},"en-US":{"headline":"x","body":"y"},)"
        R"("en":{"headline":"1","body":"2"},"tr":{"headline":"t\u0001\/\"","body":"ğ","actionLabel":null}},)"
        R"("id":"abc","revision":4294967295,"enabled":false,"startsAt":"","endsAt":"","rolloutPercent":255,)"
        R"("channels":[],"platforms":[]})";
    // The second tr replaces the first as a whole, so headline h and body b do not come back.
    auto document = decode_content_response(document_with_campaign(campaign));
    ASSERT_TRUE(document) << document.message();
    EXPECT_EQ(write_content_response(*document),
              "{" + kHead + R"(,"kavoBanner":null,"kavoSecondaryBanner":null,"announcements":[)"
              R"({"id":"abc","revision":4294967295,"enabled":false,"startsAt":"","endsAt":"","rolloutPercent":255,)"
              R"("channels":[],"category":null,"minAppVersion":null,"maxAppVersion":null,"platforms":[],)"
              R"("imageUrl":null,"imageSha256":null,"actionUrl":null,"locales":{)"
              R"("en":{"headline":"1","body":"2","actionLabel":null},)"
              R"("en-US":{"headline":"x","body":"y","actionLabel":null},)"
              R"("tr":{"headline":"t\u0001/\"","body":"ğ","actionLabel":null}}}]})");
}

TEST(ContentRecords, ReaderFaults) {
    // This order is also the writer's key order and the positions of the array form.
    const std::string campaign_keys =
        "one of `id`, `revision`, `enabled`, `startsAt`, `endsAt`, `rolloutPercent`, `channels`, `category`, "
        "`minAppVersion`, `maxAppVersion`, `platforms`, `imageUrl`, `imageSha256`, `actionUrl`, `locales`";
    struct Case { std::string body; std::string starts; };
    // Campaigns such as {"revision":-1} lack nearly every required key, yet the bad value is what
    // must be reported: it is met while reading, before missing keys are counted. 4294967296 and
    // 256 are one past the largest u32 and u8.
    const Case cases[] = {
        {"{}", "missing field `schemaVersion`"},
        {"{" + kHead + "}", "missing field `announcements`"},
        {document_with_campaign(campaign_with(R"("priority":1)")), "unknown field `priority`, expected " + campaign_keys},
        {document_with_campaign(campaign_with(R"("Id":"x")")), "unknown field `Id`, expected " + campaign_keys},
        {document_with_campaign(campaign_with(R"("id":"abc")")), "duplicate field `id`"},
        {document_with_campaign(R"({"revision":4294967296})"), "invalid value: integer `4294967296`, expected u32"},
        {document_with_campaign(R"({"revision":-1})"), "invalid value: integer `-1`, expected u32"},
        {document_with_campaign(R"({"revision":1.0})"), "invalid type: floating point"},
        {document_with_campaign(R"({"revision":"1"})"), "invalid type: string \"1\", expected u32"},
        {document_with_campaign(R"({"rolloutPercent":256})"), "invalid value: integer `256`, expected u8"},
        {document_with_campaign(R"({"enabled":1})"), "invalid type: integer `1`, expected a boolean"},
        {document_with_campaign(R"({"channels":null})"), "invalid type: null, expected a sequence"},
        {document_with_campaign(R"({"locales":[]})"), "invalid type: sequence, expected a map"},
        {document_with_campaign("7"), "invalid type: integer `7`, expected struct ContentCampaign"},
        {R"(["velko-content/v1","g","e",null,null])",
         "invalid length 5, expected struct ControlContentResponse with 6 elements"},
        {"{" + kHead + R"(,"announcements":[]} {})", "trailing characters"},
        {"\xEF\xBB\xBF{" + kHead + R"(,"announcements":[]})", ""},
    };
    for (const auto& c : cases) {
        std::string error = read_error(c.body);
        // Needed beside the prefix check: the case starting with a byte order mark has an empty
        // prefix, which would match an empty error too.
        EXPECT_FALSE(error.empty()) << c.body;
        // rfind from position 0 can only match at the start, so 0 means the message begins with
        // these words.
        EXPECT_EQ(error.rfind(c.starts, 0), 0u) << c.body << "\n-> " << error;
        EXPECT_NE(error.find(" at line "), std::string::npos) << error;
    }
}

TEST(ContentRecords, ArrayFormsAndNullOptionals) {
    auto from_array = decode_content_response(R"(["velko-content/v1","g","e",null,null,[]])");
    ASSERT_TRUE(from_array) << from_array.message();
    auto from_object = decode_content_response("{" + kHead + R"(,"kavoBanner":null,"announcements":[]})");
    ASSERT_TRUE(from_object);
    // The object leaves kavoSecondaryBanner out and the array gives null for it; both must read to
    // the same record.
    EXPECT_EQ(*from_array, *from_object);

    // Fifteen values by position: seven nulls stand for category through actionUrl, and the locale
    // copy is itself an array of headline, body and actionLabel.
    auto campaign_array = decode_content_response(document_with_campaign(
        R"(["abc",1,true,"s","e",5,["in_app"],null,null,null,null,null,null,null,{"tr":["h","b",null]}])"));
    ASSERT_TRUE(campaign_array) << campaign_array.message();
    auto campaign_object = decode_content_response(document_with_campaign(kCampaign));
    ASSERT_TRUE(campaign_object);
    EXPECT_EQ(*campaign_array, *campaign_object);

    EXPECT_EQ(read_error(document_with_campaign(R"(["abc",1])")).rfind(
                  "invalid length 2, expected struct ContentCampaign with 15 elements", 0),
              0u);
}

// The template argument changes the type names in the messages: ContentResponse, Campaign and
// LocalizedCopy here, where the default says ControlContentResponse and ContentCampaign.
TEST(ContentRecords, AgentReadsUnderItsOwnNames) {
    auto agent = decode_content_response<AgentContentNames>(R"(["velko-content/v1","g","e",null,null])");
    ASSERT_FALSE(agent);
    EXPECT_EQ(agent.message().rfind("invalid length 5, expected struct ContentResponse with 6 elements", 0), 0u)
        << agent.message();
    auto campaign = decode_content_response<AgentContentNames>(document_with_campaign("[]"));
    ASSERT_FALSE(campaign);
    EXPECT_EQ(campaign.message().rfind("invalid length 0, expected struct Campaign with 15 elements", 0), 0u)
        << campaign.message();
    std::string bad_copy = kCampaign;
    // Turns the tr copy into true. The length comes from the second literal, so that text has to
    // match the copy in kCampaign character for character.
    bad_copy.replace(bad_copy.find(R"({"headline")"), std::string(R"({"headline":"h","body":"b"})").size(), "true");
    auto copy = decode_content_response<AgentContentNames>(document_with_campaign(bad_copy));
    ASSERT_FALSE(copy);
    EXPECT_EQ(copy.message().rfind("invalid type: boolean `true`, expected struct LocalizedCopy", 0), 0u)
        << copy.message();
}

}  // namespace
}  // namespace velko::services
