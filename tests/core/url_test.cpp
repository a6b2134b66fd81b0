#include "core/form.h"
#include "core/url.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace velko {
namespace {

struct Case {
    std::string input;
    std::string base = {};  // empty: parsed as an absolute URL
};

// Hostile and ordinary inputs; node's URL decides what each must give.
const std::vector<Case> kCases = {
    {"https://velko.test/"},
    {"https://velko.test"},
    {"HTTPS://VELKO.TEST/Path?Q=1#F"},
    {"https://maker.test\\@evil.test/"},
    {"https://maker.test\\evil.test/"},
    {"https://maker.test@evil.test/"},
    {"https://user:pass@velko.test/"},
    {"https://user@velko.test/"},
    {"https://:pass@velko.test/"},
    {"https://:@velko.test/"},
    {"https://a@b@velko.test/"},
    {"https://a:b:c@velko.test/"},
    {"https://us er:p@ss@velko.test/"},
    {"https://@velko.test/"},
    {"https://user@/"},
    {"https://velko.test:443/"},
    {"https://velko.test:0443/"},
    {"https://velko.test:8443/"},
    {"https://velko.test:/"},
    {"https://velko.test:65535/"},
    {"https://velko.test:65536/"},
    {"https://velko.test:99999999999999999999/"},
    {"https://velko.test:8a/"},
    {"https://velko.test:-1/"},
    {"http://velko.test:80/"},
    {"http://velko.test:443/"},
    {"ws://velko.test:80/"},
    {"wss://velko.test:443/x"},
    {"ftp://velko.test:21/file"},
    {"https://velko.test.evil.test/"},
    {"https://evilvelko.test/"},
    {"https://velko.test./"},
    {"https://velko.test%2eevil/"},
    {"https://velko%2Etest/"},
    {"https://ve%6Cko.test/"},
    {"https://velko.te%00st/"},
    {"https://velko.test%2F@evil/"},
    {"https://%76elko.test/"},
    {"https://cdn.velko.test/a"},
    {"https://a.b.c.velko.test/"},
    {"https://VELKO.test/"},
    {"https://vеlko.test/"},  // Cyrillic е
    {"https://ｖｅｌｋｏ.test/"},
    {"https://velko。test/"},
    {"https://velko．test/"},
    {"https://bücher.de/"},
    {"https://faß.de/"},
    {"https://xn--bcher-kva.de/"},
    {"https://XN--BCHER-KVA.de/"},
    {"https://xn--a.de/"},
    {"https://straße.test/"},
    {"https://münchen.velko.test/"},
    {"https://a\xC2\xAD" "b.test/"},  // a soft hyphen inside the label
    {"https://\xC2\xAD/"},
    {"https://%C3%BC.test/"},
    {"https://%FF.test/"},
    {"https://ex ample.test/"},
    {"https://ex<ample.test/"},
    {"https://ex^ample.test/"},
    {"https://ex|ample.test/"},
    {"https://ex%ample.test/"},
    {"https://ex%25ample.test/"},
    {"https://a_b.test/"},
    {"https://192.168.0.1/"},
    {"https://0x7f.1/"},
    {"https://0x7F000001/"},
    {"https://2130706433/"},
    {"https://017700000001/"},
    {"https://127.1/"},
    {"https://127.0.1/"},
    {"https://127.0.0.1./"},
    {"https://256.0.0.1/"},
    {"https://1.2.3.4.5/"},
    {"https://4294967295/"},
    {"https://4294967296/"},
    {"https://0x/"},
    {"https://1.2.3.09/"},
    {"https://velko.test.0x1/"},
    {"https://foo.1/"},
    {"https://foo.09/"},
    {"https://%31%32%37.0.0.1/"},
    {"https://[::1]/"},
    {"https://[::1]:8443/"},
    {"https://[0:0:0:0:0:0:0:1]/"},
    {"https://[2001:DB8::1]/"},
    {"https://[2001:db8:0:0:1:0:0:1]/"},
    {"https://[::ffff:127.0.0.1]/"},
    {"https://[1:2:3:4:5:6:7:8]/"},
    {"https://[1:2:3:4:5:6:7:8:9]/"},
    {"https://[::1/"},
    {"https://[:1]/"},
    {"https://[1::2::3]/"},
    {"https://[::1.2.3]/"},
    {"https://[::01.2.3.4]/"},
    {"https:///velko.test/"},
    {"https:velko.test/path"},
    {"https:/velko.test/path"},
    {"https:\\\\velko.test\\a\\b"},
    {"https://"},
    {"https://:443/"},
    {"https://?x"},
    {"https:"},
    {"https://velko.test/a/./b/../c"},
    {"https://velko.test/a/%2e/b/%2E%2e/c"},
    {"https://velko.test/a/.%2e/b"},
    {"https://velko.test/../../x"},
    {"https://velko.test/a/.."},
    {"https://velko.test/a/."},
    {"https://velko.test/a//b"},
    {"https://velko.test/ä ö/{}`^|\"<>"},
    {"https://velko.test/?q=ä ö'\"<>`{}#frag ment`<>"},
    {"https://velko.test/?"},
    {"https://velko.test/#"},
    {"https://velko.test/%zz%41"},
    {"https://velko.test/a?b=c&d=e%20f+g"},
    {"\t https://velko.test/ \n"},
    {"\x01https://velko.test/\x1f"},
    {"ht\ttps://vel\nko.te\rst/pa\tth"},
    {"https://velko.test/\x7f"},
    {"https://velko.test/\xF0\x9F\x98\x80"},
    {"javascript:alert(1)"},
    {"mailto:user@velko.test"},
    {"data:text/plain,hello world"},
    {"file:///etc/passwd"},
    {"file://localhost/etc/passwd"},
    {"file://velko.test/share/x"},
    {"file:///C:/Windows/../x"},
    {"file:C:\\a\\b"},
    {"foo://user:pw@Host:12/p?q#f"},
    {"foo://ho st/"},
    {"foo://%41/"},
    {"foo:///x"},
    {"foo://"},
    {"foo:/.//p"},
    {"foo:opaque path?q"},
    {"non-special://[1::2]/"},
    {"velko.test/path"},
    {"https://xn--/"},
    {"https://ß.de/"},
    {"https://a..b/"},
    {"https://ab--cd.de/"},
    {"https://xn--ab--cd.de/"},
    {"https://日本語。ＪＰ/"},
    {"https://a\xE2\x80\x8C" "b.de/"},
    {"https://a%E2%80%8Bb.de/"},
    {"https://שלום.co.il/"},
    {"https://a.שלום/"},
    {"https://ПРИМЕР.рф/"},
    {"https://\xEF\xBC\x85\xEF\xBC\x94\xEF\xBC\x91.com/"},  // fullwidth "%41"
    {"https://a*b.de/"},
    {"https://a{b}.de/"},
    {"https://0..0x300/"},
    {"https://0x100000000/"},
    {"https://1.0x00000000000000000001/"},
    {"https://example.0x/"},
    {"https://example.0xg/"},
    {"https://[::]/"},
    {"https://[1:0:0:2:0:0:0:3]/"},
    {"https://[::127.0.0.1.]/"},
    {"https://[12345::]/"},
    {"wss://x/?a'b"},
    {"foo://x/?a'b"},
    {"https://x:00000000000443/"},
    {"file://C:/x"},
    {"file:\\\\server\\share"},
    {"file://[::1]/x"},
    {"file://1.2.3/x"},
    {"file:///./../x"},
    {"foo:/..//x"},
    {"sc://%/"},
    {"//evil.test/x", "https://velko.test/a/b"},
    {"/other", "https://velko.test/a/b?q"},
    {"next", "https://velko.test/a/b?q"},
    {"../up", "https://velko.test/a/b/c"},
    {"?only", "https://velko.test/a/b?q#f"},
    {"#only", "https://velko.test/a/b?q#f"},
    {"", "https://velko.test/a/b?q#f"},
    {"\\\\evil.test\\x", "https://velko.test/a/b"},
    {"https:relative", "https://velko.test/a/b"},
    {"http:relative", "https://velko.test/a/b"},
    {"https://other.velko.test:8443/x", "https://velko.test/a/b"},
    {"/\\evil.test/", "https://velko.test/"},
    {"  /trimmed ", "https://velko.test/"},
};

std::string to_hex(std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    if (s.empty()) return "-";
    std::string out;
    for (unsigned char c : s) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

std::string from_hex(std::string_view h) {
    if (h == "-") return "";
    std::string out;
    auto v = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    for (std::size_t i = 0; i + 1 < h.size(); i += 2) out += char(v(h[i]) * 16 + v(h[i + 1]));
    return out;
}

// Feeds the request lines to node and returns its answer lines.
std::vector<std::string> ask_node(const std::vector<std::string>& lines) {
    testing::TempDir dir;
    auto input = dir.path() / "input.txt";
    {
        std::ofstream out(input);
        for (const auto& line : lines) out << line << '\n';
    }
    std::string command = std::string(VELKO_NODE) + " " + VELKO_URL_FIELDS_SCRIPT + " < " + input.string();
    std::vector<std::string> answers;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return answers;
    std::string current;
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) current.append(buffer, n);
    pclose(pipe);
    std::istringstream stream(current);
    for (std::string line; std::getline(stream, line);) answers.push_back(line);
    return answers;
}

std::string our_fields(const Result<Url>& parsed) {
    if (!parsed.ok()) return "FAIL";
    const Url& u = parsed.value();
    std::string search = u.query && !u.query->empty() ? "?" + *u.query : "";
    std::string hash = u.fragment && !u.fragment->empty() ? "#" + *u.fragment : "";
    std::vector<std::string> fields = {u.serialize(), u.scheme + ":", u.username, u.password, u.host,
                                       u.port ? std::to_string(*u.port) : "", u.path, search, hash};
    std::string out;
    for (const auto& f : fields) out += (out.empty() ? "" : " ") + to_hex(f);
    return out;
}

std::string readable(const std::string& fields) {
    if (fields == "FAIL") return fields;
    std::istringstream stream(fields);
    static const char* kNames[] = {"href", "protocol", "username", "password", "hostname",
                                   "port", "pathname", "search", "hash"};
    std::string out;
    int i = 0;
    for (std::string f; stream >> f; ++i) out += std::string(kNames[i % 9]) + "=[" + from_hex(f) + "] ";
    return out;
}

TEST(Url, AgreesWithNodeFieldByField) {
    std::vector<std::string> lines;
    for (const auto& c : kCases)
        lines.push_back("U " + to_hex(c.input) + (c.base.empty() ? "" : " " + to_hex(c.base)));
    auto expected = ask_node(lines);
    ASSERT_EQ(expected.size(), kCases.size()) << "node did not answer every input";
    for (std::size_t i = 0; i < kCases.size(); ++i) {
        Result<Url> parsed = Error("");
        if (kCases[i].base.empty()) {
            parsed = parse_url(kCases[i].input);
        } else {
            auto base = parse_url(kCases[i].base);
            ASSERT_TRUE(base.ok()) << kCases[i].base;
            parsed = parse_url(kCases[i].input, &base.value());
        }
        EXPECT_EQ(readable(our_fields(parsed)), readable(expected[i]))
            << "input: [" << kCases[i].input << "] base: [" << kCases[i].base << "]";
    }
}

// libidn2 also applies IDNA2008's code point and hyphen rules to labels that are not plain ASCII,
// so a few hosts that WHATWG's UTS #46 mapping accepts are refused here. Refusing fails closed;
// this pins that the gap stays this narrow.
TEST(Url, HostsRefusedWhereNodeIsMoreLenient) {
    const std::vector<std::string> inputs = {"https://\xF0\x9F\x92\xA9.la/", "https://xn--ls8h.la/",
                                             "https://\xD9\xA1\xD9\xA2\xD9\xA3.de/",
                                             "https://\xC3\x9F-.test/"};
    std::vector<std::string> lines;
    for (const auto& input : inputs) lines.push_back("U " + to_hex(input));
    auto expected = ask_node(lines);
    ASSERT_EQ(expected.size(), inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        EXPECT_NE(expected[i], "FAIL") << inputs[i];
        EXPECT_FALSE(parse_url(inputs[i]).ok()) << inputs[i];
    }
}

TEST(Url, FormEncodingAgreesWithNode) {
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"channel", "stable"},       {"currentVersion", "1.2.25-beta.1+build.7"},
        {"a b", "c&d=e"},            {"ünï", "çğış"},
        {"*-._~", "!'()"},           {"", ""},
        {"x", "%20+/?#"},            {"tab", "\t\r\n"},
    };
    std::vector<std::string> lines;
    for (const auto& [name, value] : pairs) lines.push_back("F " + to_hex(name) + " " + to_hex(value));
    auto expected = ask_node(lines);
    ASSERT_EQ(expected.size(), pairs.size());
    for (std::size_t i = 0; i < pairs.size(); ++i)
        EXPECT_EQ(form_urlencode({pairs[i]}), from_hex(expected[i])) << pairs[i].first;
    EXPECT_EQ(form_urlencode({{"channel", "stable"}, {"target", "windows"}, {"v", "1.2.25"}}),
              "channel=stable&target=windows&v=1.2.25");
}

TEST(Url, HostCheckAcceptsOnlyHttpsOnTheDomainOrItsSubdomains) {
    struct HostCase {
        const char* url;
        bool allowed;
    };
    const HostCase cases[] = {
        {"https://velko.test/", true},
        {"HTTPS://VELKO.TEST/x", true},
        {"https://cdn.velko.test/", true},
        {"https://a.b.velko.test:443/", true},
        {"https://velko.test:8443/", true},  // ports are the callers' rule
        {"http://velko.test/", false},
        {"wss://velko.test/", false},
        {"https://evilvelko.test/", false},
        {"https://velko.test.evil.test/", false},
        {"https://velko.test./", false},
        {"https://maker.test\\@velko.test/", false},
        {"https://velko.test\\@evil.test/", true},  // '\' ends the host: this is velko.test
        {"https://velko.test@evil.test/", false},
        {"https://vеlko.test/", false},
        {"https://127.0.0.1/", false},
        {"https://[::1]/", false},
    };
    for (const auto& c : cases) {
        auto url = parse_url(c.url);
        ASSERT_TRUE(url.ok()) << c.url << ": " << url.message();
        EXPECT_EQ(is_https_on_host(url.value(), "velko.test"), c.allowed) << c.url;
    }
}

TEST(Url, FailureNamesTheReason) {
    auto bad = parse_url("https://velko.test:99999/");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.message().rfind("Geçersiz URL: ", 0), 0u) << bad.message();
}

}  // namespace
}  // namespace velko
