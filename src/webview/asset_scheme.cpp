/*
 * Turns a request path into an entry of the packed table and that entry into what is sent: its
 * decoded bytes, its content type and, for documents, the policy text. resolve_asset decodes the
 * path and tries its candidates in order; the other functions work on the entry's data or key. No
 * state is kept between calls.
 */
#include "webview/asset_scheme.h"

#include <brotli/decode.h>

#include <algorithm>

namespace velko::webview {

namespace {

// A linear search for the exact key; the result points into the page's table.
const PackedAsset* find(const PackedPage& page, std::string_view key) {
    for (const PackedAsset& asset : page.assets) {
        if (asset.key == key) return &asset;
    }
    return nullptr;
}

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string percent_decode(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Both digits must exist, so a cut-off "%4" stays as written. "%41" gives 4 * 16 + 1 = 65,
        // "A". Decoding happens once: "%2541" becomes "%41".
        if (text[i] == '%' && i + 2 < text.size()) {
            int hi = hex_value(text[i + 1]);
            int lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

const PackedAsset* resolve_asset(const PackedPage& page, std::string_view request_path) {
    std::string_view raw = request_path;
    // One trailing slash goes before decoding, so an encoded one stays. "/" ends up as
    // "/index.html", and "/help/" tries "/help", "/help.html" and "/help/index.html" before the
    // start page.
    if (!raw.empty() && raw.back() == '/') raw.remove_suffix(1);
    std::string path = percent_decode(raw);
    if (path.empty()) path = "index.html";
    else if (path.front() == '/') path.erase(0, 1);
    const std::string base = "/" + path;
    for (const std::string& key : {base, base + ".html", base + "/index.html", std::string("/index.html")}) {
        if (const PackedAsset* asset = find(page, key)) return asset;
    }
    return nullptr;
}

Result<std::string> decode_asset(const PackedAsset& asset) {
    std::string out(asset.served_size, '\0');
    // Goes in as the room available and comes out as the bytes written; a result shorter than the
    // recorded size is refused as well.
    size_t size = out.size();
    if (BrotliDecoderDecompress(asset.size, asset.data, &size, reinterpret_cast<uint8_t*>(out.data())) !=
            BROTLI_DECODER_RESULT_SUCCESS ||
        size != asset.served_size) {
        return Error("Sayfa dosyası açılamadı: " + std::string(asset.key));
    }
    return out;
}

std::string_view content_type_for(std::string_view key) {
    struct Kind {
        std::string_view suffix, type;
    };
    static constexpr Kind kinds[] = {
        {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},   {".svg", "image/svg+xml"},
        {".png", "image/png"},                 {".ttf", "font/ttf"},
        {".txt", "text/plain; charset=utf-8"}, {".json", "application/json"},
        {".ico", "image/x-icon"},
    };
    // Suffixes are compared case by case as written, so ".PNG" gets the general binary type.
    for (const Kind& kind : kinds) {
        if (ends_with(key, kind.suffix)) return kind.type;
    }
    return "application/octet-stream";
}

std::string policy_header(std::span<const PolicyDirective> policy, std::span<const std::string_view> script_hashes) {
    std::string header;
    for (const PolicyDirective& directive : policy) {
        // A copy, so the configured policy stays unchanged for the next document.
        std::vector<std::string> sources = directive.sources;
        // Without hashes the directive goes out as configured. With a hash H, an empty script-src
        // becomes "script-src 'self' H"; hashes are added verbatim and must already carry their
        // quotes.
        if (directive.name == "script-src" && !script_hashes.empty()) {
            if (std::find(sources.begin(), sources.end(), "'self'") == sources.end()) sources.insert(sources.begin(), "'self'");
            sources.insert(sources.end(), script_hashes.begin(), script_hashes.end());
        }
        if (!header.empty()) header += "; ";
        header += directive.name;
        for (const std::string& source : sources) header += " " + source;
    }
    return header;
}

}  // namespace velko::webview
