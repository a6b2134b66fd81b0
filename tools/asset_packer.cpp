// Build-time packer of the page: reads the built page folder and a file list, compresses every
// file into one Brotli stream (window 22), stores identical files once and writes a C++ source with
// the asset table and the script hashes of the security policy.
//
//   velko_asset_packer --page DIR --list FILE --out FILE.cpp
//
// The compressed streams are written beside the source and pulled in with .incbin, which keeps the
// generated source small; a stream whose input has not changed is reused from an earlier run.
#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t kFileCap = 64ull * 1024 * 1024;

struct Entry {
    std::string key;
    std::string source;
};

int fail(const std::string& text) {
    std::fprintf(stderr, "velko_asset_packer: %s\n", text.c_str());
    return 1;
}

bool read_file(const fs::path& path, std::string& bytes) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec) || fs::file_size(path, ec) > kFileCap) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), {});
    return static_cast<bool>(in) || in.eof();
}

bool write_if_changed(const fs::path& path, const std::string& bytes) {
    std::string old;
    if (read_file(path, old) && old == bytes) return true;
    fs::path part = path;
    part += ".part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) return false;
    }
    std::error_code ec;
    fs::rename(part, path, ec);
    return !ec;
}

std::string hex(const unsigned char* data, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

// Every stream declares window 22. The encoder writes a 16-bit window for empty input, so that one
// stream is spelled out: WBITS 22 (1011), ISLAST, ISLASTEMPTY.
std::string brotli(const std::string& input) {
    if (input.empty()) return std::string(1, '\x3B');
    BrotliEncoderState* state = BrotliEncoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state) return {};
    BrotliEncoderSetParameter(state, BROTLI_PARAM_QUALITY, BROTLI_MAX_QUALITY);
    BrotliEncoderSetParameter(state, BROTLI_PARAM_LGWIN, 22);
    BrotliEncoderSetParameter(state, BROTLI_PARAM_MODE, BROTLI_MODE_GENERIC);
    std::string out;
    size_t available_in = input.size();
    const uint8_t* next_in = reinterpret_cast<const uint8_t*>(input.data());
    bool ok = true;
    while (ok && !BrotliEncoderIsFinished(state)) {
        uint8_t buffer[65536];
        size_t available_out = sizeof buffer;
        uint8_t* next_out = buffer;
        ok = BrotliEncoderCompressStream(state, BROTLI_OPERATION_FINISH, &available_in, &next_in,
                                         &available_out, &next_out, nullptr);
        out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
    }
    BrotliEncoderDestroyInstance(state);
    return ok ? out : std::string();
}

std::string cpp_string(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

bool ends_with(const std::string& text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::string> args;
    for (int i = 1; i + 1 < argc; i += 2) args[argv[i]] = argv[i + 1];
    if (!args.count("--page") || !args.count("--list") || !args.count("--out")) {
        return fail("usage: --page DIR --list FILE --out FILE.cpp");
    }
    if (sodium_init() < 0) return fail("libsodium could not start");
    const fs::path page = args["--page"];
    const fs::path out = fs::absolute(args["--out"]);

    std::string list_text;
    if (!read_file(args["--list"], list_text)) return fail("cannot read the file list " + args["--list"]);
    std::vector<Entry> entries;
    std::vector<std::string> hashed;
    std::istringstream lines(list_text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::string first, second;
        words >> first >> second;
        if (first == "hash") hashed.push_back(second);
        else if (!first.empty() && first[0] == '/' && !second.empty()) entries.push_back({first, second});
        else return fail("bad line in the file list: " + line);
    }

    struct Blob {
        std::string compressed;
        size_t served = 0;
        int index = 0;
    };
    std::map<std::string, Blob> blobs;           // by SHA-256 of the served bytes
    std::map<std::string, std::string> digests;  // key -> digest
    std::map<std::string, std::string> script_hashes;
    const fs::path blob_dir = out.parent_path() / (out.stem().string() + ".blobs");
    fs::create_directories(blob_dir);

    for (const Entry& entry : entries) {
        if (digests.count(entry.key)) return fail("key listed twice: " + entry.key);
        std::string bytes;
        if (!read_file(page / entry.source, bytes)) {
            return fail("missing page file " + (page / entry.source).string() + " for " + entry.key);
        }
        unsigned char digest[crypto_hash_sha256_BYTES];
        crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        const std::string id = hex(digest, sizeof digest);
        digests[entry.key] = id;
        if (ends_with(entry.key, ".js")) {
            char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
            sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
            script_hashes[entry.key] = std::string("'sha256-") + b64 + "'";
        }
        if (blobs.count(id)) continue;
        Blob blob;
        blob.served = bytes.size();
        blob.index = static_cast<int>(blobs.size());
        const fs::path cached = blob_dir / (id + ".br");
        if (!read_file(cached, blob.compressed)) {
            blob.compressed = brotli(bytes);
            if (blob.compressed.empty()) return fail("brotli failed for " + entry.key);
            if (!write_if_changed(cached, blob.compressed)) return fail("cannot write " + cached.string());
        }
        blobs[id] = std::move(blob);
    }
    for (const auto& [key, hash] : script_hashes) {
        if (std::find(hashed.begin(), hashed.end(), key) == hashed.end()) {
            return fail("script without a policy hash: " + key);
        }
    }
    for (const std::string& key : hashed) {
        if (!script_hashes.count(key)) return fail("policy hash for a script that is not packed: " + key);
    }

    std::ostringstream src;
    src << "// Generated by velko_asset_packer from " << page.string() << "; do not edit.\n"
        << "#include \"webview/packed_assets.h\"\n\n";
    src << "__asm__(\".section .rodata\\n\"\n";
    for (const auto& [id, blob] : blobs) {
        const std::string path = (blob_dir / (id + ".br")).string();
        if (path.find_first_of("\"\\\n") != std::string::npos) return fail("unusable build path " + path);
        src << "        \".balign 16\\nvelko_packed_" << blob.index << ":\\n.incbin \\\"" << path
            << "\\\"\\n\"\n";
    }
    src << "        \".previous\\n\");\n\n";
    for (const auto& [id, blob] : blobs) {
        // The stream's own digest in the source, so a changed stream recompiles what embeds it.
        unsigned char digest[crypto_hash_sha256_BYTES];
        crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(blob.compressed.data()),
                           blob.compressed.size());
        src << "extern \"C\" const unsigned char velko_packed_" << blob.index << "[];  // stream "
            << hex(digest, sizeof digest) << "\n";
    }
    src << "\nnamespace velko::webview {\nnamespace {\nconstexpr PackedAsset kAssets[] = {\n";
    for (const Entry& entry : entries) {
        const Blob& blob = blobs[digests[entry.key]];
        src << "    {" << cpp_string(entry.key) << ", velko_packed_" << blob.index << ", "
            << blob.compressed.size() << ", " << blob.served << "},\n";
    }
    src << "};\nconstexpr std::string_view kScriptHashes[] = {\n";
    for (const std::string& key : hashed) src << "    " << cpp_string(script_hashes[key]) << ",\n";
    src << "};\nconstexpr PackedPage kPage{kAssets, kScriptHashes};\n}  // namespace\n\n"
        << "const PackedPage& packed_page() { return kPage; }\n\n}  // namespace velko::webview\n";
    if (!write_if_changed(out, src.str())) return fail("cannot write " + out.string());
    return 0;
}
