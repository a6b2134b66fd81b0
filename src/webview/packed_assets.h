#pragma once
// The page files built into the program. The table is generated at build time by the asset packer
// (tools/asset_packer.cpp); each entry is one Brotli stream, and entries with identical bytes point
// at the same data.
#include <cstddef>
#include <span>
#include <string_view>

namespace velko::webview {

struct PackedAsset {
    std::string_view key;  // "/index.html", "/assets/fonts/Manrope-Variable.ttf", ...
    const unsigned char* data;
    std::size_t size;          // compressed bytes
    std::size_t served_size;   // bytes after decoding
};

struct PackedPage {
    std::span<const PackedAsset> assets;
    // "'sha256-<base64>'" of each script, in the policy's order.
    std::span<const std::string_view> script_hashes;
};

// Defined by the generated source linked into each program.
const PackedPage& packed_page();

}  // namespace velko::webview
