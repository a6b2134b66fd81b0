// Writes the seed corpora (corpus/<target>/) from the test fixtures: the documents, packages,
// signatures and replies the tests themselves use. Run by `scripts/fuzz --seeds` when a fixture
// changes; the seeds are kept in the repository so a run needs no build of this tool.
#include "core/json.h"
#include "firmware_fixtures.h"
#include "maintenance/maintenance_state.h"
#include "services/preferences.h"
#include "support/minisign_signer.h"
#include "support/release_documents.h"
#include "support/zip_builder.h"
#include "webview/single_instance.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

using namespace velko;
namespace stdfs = std::filesystem;

namespace {

// Fills one corpus folder per fuzz target in a single straight run. main sets root from its first
// argument and passes each finished byte string to seed, which writes it under root, so root has
// to be set before the first seed call. The bytes come from the fixtures' writers, from literals,
// and, for the two device scripts, from scripted_reply, which lays them out as ScriptedDevice
// consumes them. The replies file is read late, so a run that fails on it has already written the
// seeds before it.
stdfs::path root;

// Opening the stream truncates, so a later run replaces a seed of the same name. Binary mode keeps
// line endings and zero bytes as given.
void seed(const std::string& target, const std::string& name, const std::string& bytes) {
    const stdfs::path folder = root / target;
    stdfs::create_directories(folder);
    std::ofstream(folder / name, std::ios::binary) << bytes;
}

// A file that cannot be opened gives an empty string, which main then hands to the JSON parser
// like any other text.
std::string read_text(const stdfs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string from_hex(std::string_view hex) {
    std::string out;
    // Two digits make one byte: "02a1" gives 0x02 and 0xA1. The bound i + 1 < size drops an
    // unpaired last digit, and std::stoi throws on a pair that does not start with a hex digit.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

// One read of the scripted device: the drain finds nothing, then the reply arrives with report id 2
// (application) or none (bootloader), its command byte patched to the one last written.
std::string scripted_reply(const std::string& reply, bool application) {
    std::string report = (application ? std::string("\x02", 1) : std::string()) + reply;
    // Pads with zeros, or cuts, to a fixed report size: 65 bytes with the report id, 64 without.
    // Both stay below the 66 that ScriptedDevice takes the length modulo.
    report.resize(application ? 65 : 64, '\0');
    // The leading zero byte is the empty read, and needs its explicit length because a literal
    // would end there. The control byte is 0x80 | 65 = 0xC1 or 0x80 | 64 = 0xC0; masking with 0x7F
    // gives the length back, and the high bit asks for the command echo.
    return std::string("\x00", 1) + static_cast<char>(0x80 | report.size()) + report;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: velko_fuzz_seeds <corpus folder> <handbrake-replies.json>\n";
        return 2;
    }
    root = argv[1];

    // Signed release documents and the state file that keeps one.
    auto app = testing::ReleaseDocument::app_release().sign(testing::TestKey(1), "app-release-production-1");
    seed("record_app_release", "signed.json", app.pretty());
    auto envelope = maintenance::parse_app_release_envelope(app.text());
    maintenance::MaintenanceState state;
    state.schemaVersion = std::string(maintenance::kStateSchemaVersion);
    state.agentVersion = "1.2.25";
    state.rolloutSeed = std::string(64, 'a');
    state.lastCheckUnix = 1767225600;
    state.lastResult = "staged";
    // If the envelope did not parse, the update is still written, only without one.
    state.readyUpdate = maintenance::ReadyAppUpdate{"helmdeck-1.3.0-stable", "1.3.0", "/m/staging/a.ready", 1048576,
                                                    std::string(64, 'b'), "c2ln", "/m/staging/a.installer.exe", "nsis",
                                                    1048576, std::string(64, 'c'), 1767225600, false, true, false,
                                                    envelope.ok() ? std::optional(*envelope) : std::nullopt};
    // The same id and number as the campaign's id and revision below.
    state.shownNotifications = {{"spring-sale", 2}};
    seed("record_state", "staged.json", maintenance::write_maintenance_state(state));
    // Only the staged update goes; the second seed keeps every other field, lastResult included.
    state.readyUpdate.reset();
    seed("record_state", "fresh.json", maintenance::write_maintenance_state(state));
    seed("record_preferences", "default.json",
         services::maintenance_preferences_write_file(services::maintenance_preferences_default()));
    seed("record_firmware_release", "signed.json", json::to_pretty(testing::firmware_release_document()));
    seed("record_package_manifest", "sample.json", json::to_pretty(testing::sample_manifest()));

    // Has to be a complete JSON object by itself: it is spliced into the announcements array below
    // and also written alone as a json_value seed.
    const std::string campaign =
        R"({"id":"spring-sale","revision":2,"enabled":true,"startsAt":"2026-03-01T00:00:00Z","endsAt":"2026-04-01T00:00:00Z",)"
        R"("rolloutPercent":50,"channels":["in_app","toast"],"category":"campaign","minAppVersion":"1.0.0",)"
        R"("maxAppVersion":null,"platforms":["windows"],"imageUrl":"https://cdn.velko.test/a.png",)"
        R"("imageSha256":null,"actionUrl":"https://velko.test/s?a=1",)"
        R"("locales":{"tr":{"headline":"Bahar indirimi","body":"Şimdi %20 indirim","actionLabel":"Aç"},"en":{"headline":"h","body":"b"}}})";
    seed("record_content", "campaign.json",
         R"({"schemaVersion":"velko-content/v1","generatedAt":"2026-03-01T00:00:00Z","expiresAt":"2026-03-02T00:00:00Z",)"
         R"("kavoBanner":null,"kavoSecondaryBanner":null,"announcements":[)" + campaign + "]}");
    seed("json_value", "content.json", campaign);
    seed("json_value", "release.json", app.text());
    // Number edges: negative zero, a large exponent and 2^64 - 1, the largest unsigned 64-bit
    // integer. The raw literal leaves the escapes for the parser to decode, the last two being a
    // surrogate pair for one character.
    seed("json_value", "numbers.json", R"([0,-1,1.5,1e300,-0.0,18446744073709551615,"\u00e7\ud83d\ude00"])");

    seed("record_command_args", "install.json", R"({"packageUrl":"https://cdn.velko.test/fw/b.zip","sha256":null,"latestVersion":"1.5.0"})");
    seed("record_command_args", "kavo.json", R"({"method":"POST","path":"/v1/claim","token":"t","body":{"a":[1,2]}})");
    // Repeats keys at three depths and uses empty ones, since this target parses with
    // keep_duplicate_keys.
    seed("record_command_args", "repeated.json", R"({"request":{"a":1,"a":[{"b":2,"b":-0.5e3},{}]},"request":null,"":[[],{"":"\u00e7","":true}]})");
    seed("record_command_args", "preferences.json",
         services::maintenance_preferences_write_compact(services::maintenance_preferences_default()));

    seed("url_form", "https.txt", "https://user:pw@Downloads.Velko.test:443/a/../b/%7e?q=1 2#frag");
    seed("url_form", "idna.txt", "https://xn--bcher-kva.example/çağrı?x=ş&y=İ");
    seed("url_form", "ipv6.txt", "http://[::ffff:127.0.0.1]:8080/p");
    // Has no scheme, so it needs the base that url_form supplies on its second parse; against
    // /v1/content/index.json the path resolves to /v1/x/y.
    seed("url_form", "relative.txt", "../x/./y?z");
    seed("base64_hex", "key.txt", testing::TestKey(1).public_key_base64());
    seed("base64_hex", "hex.txt", std::string(64, 'a'));

    // The updater's minisign files over a small installer, and that installer staged as it is and
    // inside a ZIP.
    const std::string installer = "MZ" + std::string(62, '\x90');
    const auto signer = testing::updater_test_signer();
    seed("minisign", "public.key", signer.public_key_file());
    // The signature covers the installer, while the minisign target verifies it against the
    // signature file's own bytes, where it must not hold.
    seed("minisign", "prehashed.minisig",
         signer.sign(std::span(reinterpret_cast<const std::uint8_t*>(installer.data()), installer.size()), "helmdeck 1.3.0"));
    seed("staged_zip", "plain.exe", installer);
    seed("staged_zip", "zipped.zip", testing::build_stored_zip({{"setup.exe", installer}}));
    seed("staged_zip", "msi.zip",
         testing::build_stored_zip({{"setup.msi", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(56, '\0')}}));

    seed("firmware_package", "package.zip", testing::build_package().bytes);

    // The handbrake's golden replies, in the order a status read asks for them.
    auto replies = json::parse_value(read_text(argv[2]));
    // The reader's message goes to stderr and the exit code is 1, distinct from 2 for wrong
    // arguments.
    if (!replies.ok()) {
        std::cerr << replies.message() << "\n";
        return 1;
    }
    std::string script;
    for (const json::Value& reply : replies->find("replies")->as_array())
        script += scripted_reply(from_hex(reply.find("reply")->as_string()), true);
    seed("device_replies", "golden.bin", script);
    std::string accepted;
    // Each round is 66 bytes: the empty read, the control byte and a 64-byte report, 792 in all.
    // The reply starts with a zero byte, hence the explicit length 4; the echo overwrites that
    // byte with the last command.
    for (int i = 0; i < 12; ++i) accepted += scripted_reply(std::string("\x00\x00\x01\x02", 4), false);
    seed("bootloader_exchange", "all-ok.bin", accepted);

    seed("handoff", "argv.bin", webview::handoff_encode({{"/opt/velko/velko-helmdeck", "--minimized", "ç"}, "/home/u"}));
    // FuzzedDataProvider's form: texts end at a backslash and one more byte, the choices are read
    // from the end.
    seed("toast_xml", "texts.bin",
         "Bahar indirimi\\;Şimdi <%20> & \"indirim\"\\;Aç\\;https://cdn.velko.test/a.png\\;campaign\\;"
         "https://velko.test/s?a=1&b=2\x01\x01\x01\x01");
    return 0;
}
