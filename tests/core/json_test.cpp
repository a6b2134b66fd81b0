/*
 * Checks the JSON library through its exact output and exact error texts, positions included, so a
 * changed wording or column fails a test. Small structs are tied to JSON by json_record overloads.
 * The read helpers turn text into one of these types, either directly or through a json::Value,
 * and fold success and failure into one string that tables of cases can compare. Later tests work
 * on untyped values, the writers and the canonical form, the last one against vectors loaded from
 * a file at run time. The tests share only constants, so they can run in any order.
 */
#include "core/json.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace velko::json_fixture {

// Small records with the shapes the programs read: required texts and integers, optional members,
// members with defaults, a nested record, maps and lists.
struct Blob {
    std::string url;
    std::uint64_t size = 0;
    std::string digest;
    bool pinned = false;
};
// The namespace of Blob is associated with json::For<Blob>, so an unqualified json_record call can
// find this overload by argument-dependent lookup. Keep each overload in the same namespace as its
// struct.
inline auto json_record(json::For<Blob>) {
    using R = Blob;
    // The order of the fields matters three times: it gives the positions in the array form, the
    // order in written output and the order of names in unknown-field messages. Here
    // ["u",7,"d",true] fills url, size, digest and pinned.
    return json::record<R>("Blob", json::field("url", &R::url), json::field("size", &R::size),
                           json::field("digest", &R::digest), json::field("pinned", &R::pinned));
}

struct Sheet {
    std::string id;
    // In the object form a missing key and an explicit null both leave this empty, and it is
    // written back as null. The array form still needs an element in its place.
    std::optional<std::string> note;
    std::optional<std::uint8_t> percent;
    Blob blob;
};
inline auto json_record(json::For<Sheet>) {
    using R = Sheet;
    return json::record<R>("Sheet", json::field("id", &R::id), json::field("note", &R::note),
                           json::field("percent", &R::percent), json::field("blob", &R::blob));
}

struct Ledger {
    std::string tag;
    // Registered with plain field, unlike `at`, which uses field_or. Both may be missing from an
    // object, but only `at` may be left off in the array form.
    std::optional<Sheet> sheet;
    std::uint8_t tries = 0;
    std::optional<std::uint64_t> at;
    // Being a map, it takes a repeated key without complaint and keeps the last value, while a
    // repeated member name of the record itself is an error. It is written in key order.
    std::map<std::string, std::uint32_t> seen;
    std::string result;
    bool share = true;
};
inline auto json_record(json::For<Ledger>) {
    using R = Ledger;
    // A field_or default stands in for an absent member only; null is still read as a value, so
    // "tries":null is a type error. Without a given default, `seen` becomes an empty map. The
    // default of `share` is stated here and in the struct, so change both together.
    return json::record<R>("Ledger", json::field("tag", &R::tag), json::field("sheet", &R::sheet),
                           json::field_or("tries", &R::tries, 0), json::field_or("at", &R::at, std::nullopt),
                           json::field_or("seen", &R::seen),
                           json::field("result", &R::result), json::field_or("share", &R::share, true));
}

// Two members make the unknown-field message say "expected `left` or `right`" instead of "one of".
// The rows using this type fail at the key, so the vector is not filled.
struct Pair {
    std::string left;
    std::vector<std::string> right;
};
inline auto json_record(json::For<Pair>) {
    using R = Pair;
    return json::record<R>("Pair", json::field("left", &R::left), json::field("right", &R::right));
}

// With a single member the unknown-field message names just that member, without "or" or "one of".
struct Solo {
    std::int32_t only = 0;
};
inline auto json_record(json::For<Solo>) {
    return json::record<Solo>("Solo", json::field("only", &Solo::only));
}

// Extra keys are skipped, repeated ones still refused.
struct Loose {
    std::string url;
    std::optional<std::string> hash;
};
inline auto json_record(json::For<Loose>) {
    using R = Loose;
    // Skipping applies to the key only: the value of an unknown member must still be well-formed
    // JSON, so {"url":"u","other":[1,} fails inside the skipped list.
    return json::record<R>("Loose", json::field("url", &R::url), json::field("hash", &R::hash)).allow_unknown();
}

}  // namespace velko::json_fixture

namespace velko {
namespace {

using namespace json_fixture;

// The "= " mark keeps a successful read from being mistaken for an error text, so one string
// comparison covers both outcomes.
struct Case {
    std::string input;
    std::string expected;  // "= <compact form of what was read>" or the error text
};

// Parses text straight into T, so errors carry a line and column. A success is written out again
// in compact form, which lets array input and reordered keys be compared with one normal form.
template <class T>
std::string read_text(const std::string& input) {
    auto r = json::parse<T>(input);
    return r ? "= " + json::to_compact(*r) : r.message();
}

// Reads in two steps, text to json::Value and then Value to T. Errors of the second step have no
// position, as the tables for it show. The "unparsable: " prefix marks input that failed in the
// first step, which would mean the row itself is wrong.
template <class T>
std::string read_from_value(const std::string& input) {
    auto v = json::parse_value(input);
    if (!v) return "unparsable: " + v.message();
    auto r = json::from_value<T>(*v);
    return r ? "= " + json::to_compact(*r) : r.message();
}

// Uses EXPECT rather than ASSERT so that one bad row does not hide the others, and prints the
// input because the rows have no names.
template <class T>
void check_text(const std::vector<Case>& cases) {
    for (const Case& c : cases) EXPECT_EQ(read_text<T>(c.input), c.expected) << c.input;
}

// Exactly 48 bytes long, which the trailing-character rows rely on: a second copy is reported at
// column 49, and " x" at column 50. Changing this text means recounting those columns.
const std::string kBlob = R"({"url":"u","size":1,"digest":"d","pinned":false})";

TEST(JsonRecord, ObjectAndArrayForms) {
    check_text<Blob>({
        {R"({"pinned":true,"digest":"d","size":7,"url":"u"})", R"(= {"url":"u","size":7,"digest":"d","pinned":true})"},
        {R"(["u",7,"d",true])", R"(= {"url":"u","size":7,"digest":"d","pinned":true})"},
        {" \t\r\n[\"u\" , 7 ,\"d\",true] \n", R"(= {"url":"u","size":7,"digest":"d","pinned":true})"},
        {"{}", "missing field `url` at line 1 column 2"},
        {R"({"url":"u","digest":"d"})", "missing field `size` at line 1 column 24"},
        {R"(["u",7])", "invalid length 2, expected struct Blob with 4 elements at line 1 column 7"},
        {R"([])", "invalid length 0, expected struct Blob with 4 elements at line 1 column 2"},
        {R"(["u",7,"d",true,1])", "trailing characters at line 1 column 17"},
        {R"(["u",7,"d",true,])", "trailing comma at line 1 column 17"},
        {R"(["u",7,"d",])", "trailing comma at line 1 column 12"},
        {R"({"url":"u","size":7,})", "trailing comma at line 1 column 21"},
        {R"({"url":"u","url":"v"})", "duplicate field `url` at line 1 column 16"},
        {R"({"url":"u","Size":1})", "unknown field `Size`, expected one of `url`, `size`, `digest`, `pinned` at line 1 column 17"},
        {R"({"url" :"u","x" : 1})", "unknown field `x`, expected one of `url`, `size`, `digest`, `pinned` at line 1 column 16"},
        {R"({"\u0075rl":"u","size":1,"digest":"d","pinned":false})", R"(= {"url":"u","size":1,"digest":"d","pinned":false})"},
        {"null", "invalid type: null, expected struct Blob at line 1 column 4"},
        {R"("blob")", "invalid type: string \"blob\", expected struct Blob at line 1 column 6"},
        {"12", "invalid type: integer `12`, expected struct Blob at line 1 column 2"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {"  \n ", "EOF while parsing a value at line 2 column 1"},
        {R"({"url":"u")", "EOF while parsing an object at line 1 column 10"},
        {R"({"url")", "EOF while parsing an object at line 1 column 6"},
        {R"({"url" "u"})", "expected `:` at line 1 column 8"},
        {R"({"url":"u" "size":1})", "expected `,` or `}` at line 1 column 12"},
        {R"({url:"u"})", "key must be a string at line 1 column 2"},
        {R"(["u" 7])", "expected `,` or `]` at line 1 column 6"},
        {"[\"u\",7", "EOF while parsing a list at line 1 column 6"},
        {kBlob + "\n\t \r", R"(= {"url":"u","size":1,"digest":"d","pinned":false})"},
        {kBlob + " x", "trailing characters at line 1 column 50"},
        {kBlob + kBlob, "trailing characters at line 1 column 49"},
        {"\xEF\xBB\xBF" + kBlob, "expected value at line 1 column 1"},
        {"{\n  \"url\": \"u\",\n  \"size\": true\n}", "invalid type: boolean `true`, expected u64 at line 3 column 14"},
    });
}

// Each bad key is followed by something that would raise another error if it were read, such as
// `[1, 2, }]` or `garbage`. Getting the key error shows that reading stops there. The row with
// "url": 5 shows that the first fault in text order wins.
TEST(JsonRecord, UnknownKeyFailsBeforeItsValueIsRead) {
    check_text<Blob>({
        {R"({"extra": [1, 2, }})", "unknown field `extra`, expected one of `url`, `size`, `digest`, `pinned` at line 1 column 8"},
        {R"({"url": 5, "extra": 1})", "invalid type: integer `5`, expected a string at line 1 column 9"},
        {R"({"url": "u", "url": garbage})", "duplicate field `url` at line 1 column 18"},
    });
    // The message forms for records of one and two members.
    check_text<Pair>({{R"({"middle":1})", "unknown field `middle`, expected `left` or `right` at line 1 column 9"}});
    check_text<Solo>({{R"({"other":1})", "unknown field `other`, expected `only` at line 1 column 8"}});
}

TEST(JsonRecord, OptionalMembersAndDefaults) {
    const std::string blob = kBlob;
    // A repeated `note` is refused even when the first one was null, so presence is tracked apart
    // from the value. Literals are compared letter by letter: `none` fails at its second letter,
    // column 19, while `nu` at the end of input is an EOF error.
    check_text<Sheet>({
        {R"({"id":"a","blob":)" + blob + "}",
         R"(= {"id":"a","note":null,"percent":null,"blob":{"url":"u","size":1,"digest":"d","pinned":false}})"},
        {R"({"id":"a","note":null,"percent":null,"blob":)" + blob + "}",
         R"(= {"id":"a","note":null,"percent":null,"blob":{"url":"u","size":1,"digest":"d","pinned":false}})"},
        {R"({"id":"a","note":"n","percent":255,"blob":)" + blob + "}",
         R"(= {"id":"a","note":"n","percent":255,"blob":{"url":"u","size":1,"digest":"d","pinned":false}})"},
        {R"({"id":"a","note":null,"note":"n"})", "duplicate field `note` at line 1 column 28"},
        {R"({"id":null})", "invalid type: null, expected a string at line 1 column 10"},
        {R"({"id":"a","blob":null})", "invalid type: null, expected struct Blob at line 1 column 21"},
        {R"({"id":"a","note":nul})", "expected ident at line 1 column 21"},
        {R"({"id":"a","note":none})", "expected ident at line 1 column 19"},
        {R"({"id":"a","note":nu)", "EOF while parsing a value at line 1 column 19"},
        {R"({"id":"a","note":5})", "invalid type: integer `5`, expected a string at line 1 column 18"},
        {R"({"id":"a","percent":256})", "invalid value: integer `256`, expected u8 at line 1 column 23"},
        {R"({"id":"a","percent":"50"})", "invalid type: string \"50\", expected u8 at line 1 column 24"},
        // In the array form an optional member must still be there.
        {R"(["a",null,null])", "invalid length 3, expected struct Sheet with 4 elements at line 1 column 15"},
        {R"(["a",null,7,["u",1,"d",true]])",
         R"(= {"id":"a","note":null,"percent":7,"blob":{"url":"u","size":1,"digest":"d","pinned":true}})"},
        // Faults at any depth refuse the whole document.
        {R"({"id":"a","blob":{"url":"u","size":1,"digest":"d","pinned":false,"notes":""}})",
         "unknown field `notes`, expected one of `url`, `size`, `digest`, `pinned` at line 1 column 72"},
        {R"({"id":"a","blob":{"url":"u"}})", "missing field `size` at line 1 column 28"},
    });
    // A list or object of the wrong kind is reported just before its opening bracket, hence column
    // 18 for "seen":[] where the bracket is at 19. In ["t",null] the members tries, at and seen
    // take their defaults, and `result` at index 5 is the first that cannot.
    check_text<Ledger>({
        {R"({"tag":"t","result":"r"})",
         R"(= {"tag":"t","sheet":null,"tries":0,"at":null,"seen":{},"result":"r","share":true})"},
        {R"({"tag":"t"})", "missing field `result` at line 1 column 11"},
        {R"({"tag":"t","tries":null,"result":"r"})", "invalid type: null, expected u8 at line 1 column 23"},
        {R"({"tag":"t","seen":null,"result":"r"})", "invalid type: null, expected a map at line 1 column 22"},
        {R"({"tag":"t","seen":[],"result":"r"})", "invalid type: sequence, expected a map at line 1 column 18"},
        {R"({"tag":"t","seen":{"b":2,"a":1,"b":3},"result":"r"})",
         R"(= {"tag":"t","sheet":null,"tries":0,"at":null,"seen":{"a":1,"b":3},"result":"r","share":true})"},
        {R"({"tag":"t","seen":{"a":4294967296},"result":"r"})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 33"},
        // Array form: members with defaults may be left off; the first required one after them may not,
        // and the length named is its own position.
        {R"(["t",null])", "invalid length 5, expected struct Ledger with 7 elements at line 1 column 10"},
        {R"(["t",null,3,null,{},"r"])",
         R"(= {"tag":"t","sheet":null,"tries":3,"at":null,"seen":{},"result":"r","share":true})"},
        {R"(["t",null,3,9,{"k":1},"r",false])",
         R"(= {"tag":"t","sheet":null,"tries":3,"at":9,"seen":{"k":1},"result":"r","share":false})"},
    });
    check_text<Loose>({
        {R"({"url":"u","other":{"deep":[1,2]},"hash":null})", R"(= {"url":"u","hash":null})"},
        {R"({"url":"u","url":"v"})", "duplicate field `url` at line 1 column 16"},
        {R"({"url":"u","other":[1,})", "expected value at line 1 column 23"},
    });
}

TEST(JsonRecord, NumberClasses) {
    // The number's class is settled before the target type is looked at. Plain integers within the
    // 64-bit signed or unsigned range stay integers and fail with "invalid value" when too big for
    // u32. A fraction, an exponent, -0 or an integer beyond 64 bits makes it floating and fails
    // with "invalid type", even for 1.0. So -9223372036854775808 and the number one below it give
    // different messages.
    const std::vector<Case> u32 = {
        {"0", "= 0"},
        {"4294967295", "= 4294967295"},
        {"4294967296", "invalid value: integer `4294967296`, expected u32 at line 1 column 10"},
        {"-1", "invalid value: integer `-1`, expected u32 at line 1 column 2"},
        {"-9223372036854775808", "invalid value: integer `-9223372036854775808`, expected u32 at line 1 column 20"},
        {"-9223372036854775809", "invalid type: floating point `-9.223372036854776e18`, expected u32 at line 1 column 20"},
        {"-0", "invalid type: floating point `-0.0`, expected u32 at line 1 column 2"},
        {"1.5", "invalid type: floating point `1.5`, expected u32 at line 1 column 3"},
        {"1.0", "invalid type: floating point `1.0`, expected u32 at line 1 column 3"},
        {"1e3", "invalid type: floating point `1000.0`, expected u32 at line 1 column 3"},
        {"5E-1", "invalid type: floating point `0.5`, expected u32 at line 1 column 4"},
        {"1e-7", "invalid type: floating point `1e-7`, expected u32 at line 1 column 4"},
        {"18446744073709551616", "invalid type: floating point `1.8446744073709552e19`, expected u32 at line 1 column 20"},
        {"\"1\"", "invalid type: string \"1\", expected u32 at line 1 column 3"},
        {"true", "invalid type: boolean `true`, expected u32 at line 1 column 4"},
        {"[1]", "invalid type: sequence, expected u32 at line 1 column 0"},
        {"{}", "invalid type: map, expected u32 at line 1 column 0"},
        {"01", "invalid number at line 1 column 2"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"-a", "invalid number at line 1 column 2"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1.x", "invalid number at line 1 column 3"},
        {"1e", "EOF while parsing a value at line 1 column 2"},
        {"1e+x", "invalid number at line 1 column 4"},
        {"1e400", "number out of range at line 1 column 5"},
        {"+1", "expected value at line 1 column 1"},
    };
    for (const Case& c : u32) EXPECT_EQ(read_text<std::uint32_t>(c.input), c.expected) << c.input;

    // The target type is a template argument and differs from row to row, so the results are
    // computed while the list is built instead of in a loop over inputs. Most rows sit on a limit
    // of their type or one step past it.
    const std::vector<std::pair<std::string, std::string>> widths = {
        {read_text<std::uint8_t>("256"), "invalid value: integer `256`, expected u8 at line 1 column 3"},
        {read_text<std::uint16_t>("65535"), "= 65535"},
        {read_text<std::uint16_t>("65536"), "invalid value: integer `65536`, expected u16 at line 1 column 5"},
        {read_text<std::uint64_t>("18446744073709551615"), "= 18446744073709551615"},
        {read_text<std::int8_t>("-129"), "invalid value: integer `-129`, expected i8 at line 1 column 4"},
        {read_text<std::int32_t>("2147483648"), "invalid value: integer `2147483648`, expected i32 at line 1 column 10"},
        {read_text<std::int64_t>("-9223372036854775808"), "= -9223372036854775808"},
        {read_text<std::int64_t>("9223372036854775808"),
         "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19"},
        {read_text<double>("-0.25"), "= -0.25"},
        {read_text<bool>("1"), "invalid type: integer `1`, expected a boolean at line 1 column 1"},
        {read_text<bool>("\"true\""), "invalid type: string \"true\", expected a boolean at line 1 column 6"},
        {read_text<bool>("tru"), "EOF while parsing a value at line 1 column 3"},
        {read_text<bool>("trUe"), "expected ident at line 1 column 3"},
    };
    for (const auto& [got, want] : widths) EXPECT_EQ(got, want);
}

TEST(JsonRecord, StringsMustBeValidText) {
    const std::vector<Case> cases = {
        {R"("a\"b\\c\/d\b\f\n\r\t")", "= \"a\\\"b\\\\c/d\\b\\f\\n\\r\\t\""},
        {R"("\u00e7\u0130\ud83d\ude00")", "= \"ç\u0130\U0001F600\""},
        {"\"\xC3\xA7\xF0\x9F\x98\x80\"", "= \"ç\U0001F600\""},
        {"\"a\x01" "b\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        {"\"a\xFF\"", "invalid unicode code point at line 1 column 4"},
        {"\"\xC0\xAF\"", "invalid unicode code point at line 1 column 4"},
        {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 5"},
        {"\"\xE2\x82\"", "invalid unicode code point at line 1 column 4"},
        {"\"\xF4\x90\x80\x80\"", "invalid unicode code point at line 1 column 6"},
        {R"("\ud800")", "unexpected end of hex escape at line 1 column 8"},
        {R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
        {R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7"},
        {R"("\u12")", "EOF while parsing a string at line 1 column 6"},
        {R"("\u12g4")", "invalid escape at line 1 column 7"},
        {R"("\x")", "invalid escape at line 1 column 3"},
        {R"("abc)", "EOF while parsing a string at line 1 column 4"},
        {"'a'", "expected value at line 1 column 1"},
    };
    for (const Case& c : cases) EXPECT_EQ(read_text<std::string>(c.input), c.expected) << c.input;
    // Keys follow the same rules.
    EXPECT_EQ(read_text<Blob>("{\"u\xFFrl\":1}"), "invalid unicode code point at line 1 column 7");
}

TEST(JsonRecord, ReadFromAnAlreadyParsedValue) {
    // The same rules as for text, but without positions. One wording differs: surplus array
    // elements give "invalid length 5, expected fewer elements in array", where text gives
    // "trailing characters". The class of -0 survives the detour through json::Value, so it is
    // still refused as floating.
    const std::vector<Case> cases = {
        {R"({"id":"a","blob":["u",1,"d",false]})",
         R"(= {"id":"a","note":null,"percent":null,"blob":{"url":"u","size":1,"digest":"d","pinned":false}})"},
        {R"({"id":"a"})", "missing field `blob`"},
        {R"({"id":"a","Note":"x"})", "unknown field `Note`, expected one of `id`, `note`, `percent`, `blob`"},
        {R"({"id":1})", "invalid type: integer `1`, expected a string"},
        {R"({"id":"a","percent":-1})", "invalid value: integer `-1`, expected u8"},
        {R"({"id":"a","percent":1.5})", "invalid type: floating point `1.5`, expected u8"},
        {R"({"id":"a","percent":-0})", "invalid type: floating point `-0.0`, expected u8"},
        {R"(["a",null])", "invalid length 2, expected struct Sheet with 4 elements"},
        {R"(["a",null,null,["u",1,"d",false],5])", "invalid length 5, expected fewer elements in array"},
        {R"("a\tb")", "invalid type: string \"a\\tb\", expected struct Sheet"},
        {"null", "invalid type: null, expected struct Sheet"},
        {"[[]]", "invalid type: sequence, expected a string"},
    };
    for (const Case& c : cases) EXPECT_EQ(read_from_value<Sheet>(c.input), c.expected) << c.input;
    // `at` and `seen` take their defaults here too, so the length named is again 5, the index of
    // `result`, and not the 3 elements given.
    EXPECT_EQ(read_from_value<Ledger>(R"(["t",null,1])"), "invalid length 5, expected struct Ledger with 7 elements");
    EXPECT_EQ(read_from_value<Loose>(R"({"url":"u","extra":{}})"), R"(= {"url":"u","hash":null})");
    EXPECT_EQ(read_from_value<std::vector<std::uint8_t>>("[1,2,300]"), "invalid value: integer `300`, expected u8");

    // Arguments parsed with their repeated keys kept are refused like text.
    auto repeated = json::parse_value(R"({"url":"u","hash":null,"hash":"h"})", {.keep_duplicate_keys = true});
    ASSERT_TRUE(repeated);
    // With default options parse_value merges repeated keys into one entry, so from_value would
    // have no duplicate to refuse. Keeping them is what makes this check possible.
    auto loose = json::from_value<Loose>(*repeated);
    ASSERT_FALSE(loose);
    EXPECT_EQ(loose.message(), "duplicate field `hash`");
}

TEST(JsonValue, RepeatedKeysInLargeObjects) {
    std::string text = "{";
    // Each entry ends with a comma, which is valid only because two more entries are added after
    // the loop.
    for (int i = 0; i < 40; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    text += "\"k3\":\"late\",\"k39\":\"last\"}";
    auto v = json::parse_value(text);
    ASSERT_TRUE(v) << v.message();
    // The text has 42 entries but 40 distinct keys. A repeated key overwrites the value in its
    // first place, so k3 and k39 stay at indexes 3 and 39. The size is asserted first because the
    // next lines index into the object.
    ASSERT_EQ(v->as_object().size(), 40u);
    EXPECT_EQ(v->as_object()[3].value.as_string(), "late");
    EXPECT_EQ(v->as_object()[39].value.as_string(), "last");
    // Here nothing is merged: 40 entries plus the 2 repeated ones.
    auto kept = json::parse_value(text, {.keep_duplicate_keys = true});
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->as_object().size(), 42u);
}

TEST(JsonRecord, WrittenFormReadsBackEqual) {
    // Filled with values that are easy to lose: the largest u64, u8 and u32, escapes in a string,
    // an empty string and a `share` that differs from its default. `at` is left unset to cover a
    // null.
    Ledger in;
    in.tag = "t\n\"q\"";
    in.sheet = Sheet{"id", std::nullopt, 42, Blob{"https://x.test/a?b=1", 18446744073709551615u, "ab", true}};
    in.tries = 255;
    // Listed out of order on purpose of the check below: std::string compares bytes as unsigned,
    // so the key starting with C3 is written after "z" (7A).
    in.seen = {{"z", 1}, {"\xC3\xA7", 2}, {"a", 4294967295u}};
    in.result = "";
    in.share = false;
    const std::string pretty = json::to_pretty(in);
    EXPECT_EQ(pretty,
              "{\n"
              "  \"tag\": \"t\\n\\\"q\\\"\",\n"
              "  \"sheet\": {\n"
              "    \"id\": \"id\",\n"
              "    \"note\": null,\n"
              "    \"percent\": 42,\n"
              "    \"blob\": {\n"
              "      \"url\": \"https://x.test/a?b=1\",\n"
              "      \"size\": 18446744073709551615,\n"
              "      \"digest\": \"ab\",\n"
              "      \"pinned\": true\n"
              "    }\n"
              "  },\n"
              "  \"tries\": 255,\n"
              "  \"at\": null,\n"
              "  \"seen\": {\n"
              "    \"a\": 4294967295,\n"
              "    \"z\": 1,\n"
              "    \"\xC3\xA7\": 2\n"
              "  },\n"
              "  \"result\": \"\",\n"
              "  \"share\": false\n"
              "}");
    // Ledger has no equality operator, so equality is checked by writing the value read back and
    // comparing the texts. The compact form goes through the same check.
    auto back = json::parse<Ledger>(pretty);
    ASSERT_TRUE(back) << back.message();
    EXPECT_EQ(json::to_pretty(*back), pretty);
    auto from_compact = json::parse<Ledger>(json::to_compact(in));
    ASSERT_TRUE(from_compact);
    EXPECT_EQ(json::to_pretty(*from_compact), pretty);
}

TEST(JsonValue, KeepsNumberClassOrderAndSource) {
    // Seven entries with `b` twice, so six remain. Each number is a different class or spelling,
    // and the index checks below depend on this order.
    auto v = json::parse_value(R"({"u":18446744073709551615,"n":-3,"f":1.50,"z":-0,"big":1e2,"b":1,"b":[2]})");
    ASSERT_TRUE(v) << v.message();
    const json::Object& o = v->as_object();
    ASSERT_EQ(o.size(), 6u);
    EXPECT_EQ(o[0].value.as_number().as_unsigned(), 18446744073709551615u);
    EXPECT_TRUE(o[1].value.as_number().is_negative_integer());
    EXPECT_EQ(o[1].value.as_number().as_signed(), -3);
    EXPECT_TRUE(o[2].value.as_number().is_floating());
    // The number keeps the text it was read from. Only the writers normalise it, which is why the
    // compact form below has 1.5 for 1.50 and 100.0 for 1e2.
    EXPECT_EQ(o[2].value.as_number().source(), "1.50");
    EXPECT_TRUE(o[3].value.as_number().is_floating());
    EXPECT_TRUE(o[4].value.as_number().is_floating());
    // A repeated key keeps its first place and its last value.
    EXPECT_EQ(o[5].key, "b");
    EXPECT_EQ(json::to_compact(*v), R"({"u":18446744073709551615,"n":-3,"f":1.5,"z":-0.0,"big":100.0,"b":[2]})");
}

TEST(JsonValue, NestingIsCapped) {
    // 127 open levels are the most that are accepted. One more fails at column 128, the opening
    // bracket that goes too deep, before any closing bracket is read.
    const std::string deepest_allowed = std::string(127, '[') + std::string(127, ']');
    EXPECT_TRUE(json::parse_value(deepest_allowed));
    const std::string too_deep = std::string(128, '[') + std::string(128, ']');
    auto r = json::parse_value(too_deep);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.message(), "recursion limit exceeded at line 1 column 128");
}

TEST(JsonValue, BuilderAndWriters) {
    json::Value v = json::Value::object()
                        .add("zeta", 1)
                        .add("alpha", json::Value::array({true, nullptr, "x"}))
                        .add("empty", json::Value::object())
                        .add("list", json::Value::array())
                        .add("text", "\x01\x1f\x7f/\xE2\x80\xA8");
    EXPECT_EQ(json::to_compact(v),
              "{\"zeta\":1,\"alpha\":[true,null,\"x\"],\"empty\":{},\"list\":[],\"text\":\"\\u0001\\u001f\x7f/\xE2\x80\xA8\"}");
    // Empty objects and lists stay on one line as {} and [], also in the indented form.
    EXPECT_EQ(json::to_pretty(v),
              "{\n  \"zeta\": 1,\n  \"alpha\": [\n    true,\n    null,\n    \"x\"\n  ],\n  \"empty\": {},\n"
              "  \"list\": [],\n  \"text\": \"\\u0001\\u001f\x7f/\xE2\x80\xA8\"\n}");
    // Setting an existing key replaces its value. A lookup of an absent key gives a null pointer,
    // so callers must test the result of find unless they know the key is there.
    v.set("zeta", -2);
    EXPECT_EQ(v.find("zeta")->as_number().as_signed(), -2);
    EXPECT_EQ(v.find("missing"), nullptr);
    EXPECT_EQ(json::to_pretty(json::Value::array()), "[]");
    EXPECT_EQ(json::to_pretty(json::Value("s")), "\"s\"");
}

TEST(JsonCanonical, StrictRefusals) {
    // Only the messages are set. The two allowances keep their defaults, under which floating
    // numbers and non-ASCII keys are refused, so the test can tell by the text which rule was hit.
    const json::CanonicalOptions options{.floating_point_message = "float refused", .non_ascii_key_message = "key refused"};
    struct Refusal {
        std::string input;
        std::string message;
    };
    const std::vector<Refusal> cases = {
        {"1.0", "float refused"},
        {R"({"a":[1,{"b":-0}]})", "float refused"},
        {R"([{"\u00e9":1}])", "key refused"},
        {R"({"a":1.5,"\u00e9":1})", "key refused"},  // keys are checked before anything is written
    };
    for (const Refusal& c : cases) {
        auto v = json::parse_value(c.input);
        // The input must parse, so that the refusal checked next can only come from the canonical
        // writer.
        ASSERT_TRUE(v) << c.input;
        auto out = json::to_canonical(*v, options);
        ASSERT_FALSE(out) << c.input;
        EXPECT_EQ(out.message(), c.message) << c.input;
    }
    // Integers at both 64-bit limits are accepted without the floating-point allowance. The output
    // also shows keys being sorted: b, a, éx comes out as a, b, éx, with the é as raw UTF-8 and
    // not as an escape.
    auto big = json::to_canonical(*json::parse_value(R"({"b":18446744073709551615,"a":-9223372036854775808,"\u00e9x":"\u00e9"})"),
                                  json::CanonicalOptions{.allow_non_ascii_keys = true});
    ASSERT_TRUE(big);
    EXPECT_EQ(*big, "{\"a\":-9223372036854775808,\"b\":18446744073709551615,\"\xC3\xA9x\":\"\xC3\xA9\"}");
}

TEST(JsonCanonical, MatchesNodeGoldenVectors) {
    // The path is a macro that must expand to a file name at compile time, and the file must be
    // readable when the test runs. It holds an array of objects with the texts `input` and
    // `canonical` and the boolean `strict`.
    std::ifstream file(VELKO_CANONICAL_VECTORS);
    ASSERT_TRUE(file) << VELKO_CANONICAL_VECTORS;
    std::stringstream text;
    text << file.rdbuf();
    auto vectors = json::parse_value(text.str());
    ASSERT_TRUE(vectors) << vectors.message();
    // With an empty array the loop would check nothing and the test would still pass.
    ASSERT_FALSE(vectors->as_array().empty());
    for (const json::Value& vector : vectors->as_array()) {
        const std::string& input = vector.find("input")->as_string();
        const std::string& expected = vector.find("canonical")->as_string();
        auto value = json::parse_value(input);
        ASSERT_TRUE(value) << input << ": " << value.message();
        // With both allowances on, every vector must be writable, including those with floating
        // numbers or non-ASCII keys.
        auto general = json::to_canonical(*value, {.allow_floating_point = true, .allow_non_ascii_keys = true});
        ASSERT_TRUE(general) << input;
        EXPECT_EQ(*general, expected) << input;
        // Vectors marked strict must also pass under the default options and give the same text,
        // so the allowances only widen what is accepted and do not change the output for these
        // inputs.
        if (vector.find("strict")->as_bool()) {
            auto strict = json::to_canonical(*value);
            ASSERT_TRUE(strict) << input << ": " << strict.message();
            EXPECT_EQ(*strict, expected) << input;
        }
    }
}

}  // namespace
}  // namespace velko
