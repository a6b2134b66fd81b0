/*
 * Checks the packer in two ways. The page packed into this binary is compared with its source
 * files: each listed asset is decoded with Brotli, equal files must share one stream, and script
 * hashes must keep the list's order. The packer program itself is then run on faulty lists and has
 * to fail without leaving an output file.
 */
#include "support/temp_dir.h"
#include "webview/packed_assets.h"

#include <brotli/decode.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace velko::webview {
namespace {
namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

const PackedAsset* find(std::string_view key) {
    for (const PackedAsset& asset : packed_page().assets) {
        if (asset.key == key) return &asset;
    }
    return nullptr;
}

TEST(AssetPacker, EveryListedFileDecodesToItsSource) {
    std::istringstream list(slurp(VELKO_FIXTURE_LIST));
    std::string key, source;
    size_t listed = 0;
    while (list >> key >> source) {
        // A hash line names a script instead of a key and source pair, so it adds no asset to the
        // count.
        if (key == "hash") continue;
        ++listed;
        const PackedAsset* asset = find(key);
        ASSERT_NE(asset, nullptr) << key;
        const std::string expected = slurp(fs::path(VELKO_FIXTURE_PAGE) / source);
        std::string decoded(asset->served_size, '\0');
        // Goes in as the buffer's capacity and comes out as the decoded length. A served size
        // smaller than the file makes the decoding fail.
        size_t size = decoded.size();
        ASSERT_EQ(BrotliDecoderDecompress(asset->size, asset->data, &size, reinterpret_cast<uint8_t*>(decoded.data())),
                  BROTLI_DECODER_RESULT_SUCCESS) << key;
        EXPECT_EQ(decoded.substr(0, size), expected) << key;
        // The stream header carries the window: one set bit, then 22 - 17 in the next three.
        EXPECT_EQ(asset->data[0] & 0x0F, 0x0B) << key;
    }
    // Catches the opposite case too, an asset that was packed but never listed.
    EXPECT_EQ(packed_page().assets.size(), listed);
}

TEST(AssetPacker, IdenticalFilesShareOneStream) {
    const PackedAsset* a = find("/assets/a.txt");
    const PackedAsset* b = find("/assets/deep/b.txt");
    const PackedAsset* pub = find("/public/a.txt");
    ASSERT_TRUE(a && b && pub);
    // These compare addresses, not contents: equal bytes stored twice would fail.
    EXPECT_EQ(a->data, b->data);
    EXPECT_EQ(a->data, pub->data);
    // Guards against a packer that gives every asset the same stream.
    EXPECT_NE(a->data, find("/index.html")->data);
}

TEST(AssetPacker, ScriptHashesInListOrder) {
    auto hashes = packed_page().script_hashes;
    ASSERT_EQ(hashes.size(), 2u);
    EXPECT_EQ(hashes[1], "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");  // SHA-256 of "abc"
    // One quote, "sha256-" with 7 characters, 44 of base64 for 32 bytes, and the closing quote
    // make 53.
    EXPECT_EQ(hashes[0].size(), 53u);
    EXPECT_NE(hashes[0], hashes[1]);
}

TEST(AssetPacker, RefusesIncompleteInput) {
    struct Case {
        const char* name;
        const char* list;
    };
    const Case cases[] = {
        {"missing file", "/index.html index.html\n/gone.png assets/gone.png\n"},
        {"script without hash", "/index.html index.html\n/first.js first.js\n"},
        {"hash of an unpacked script", "/index.html index.html\nhash /nowhere.js\n"},
        {"key twice", "/index.html index.html\n/index.html index.html\n"},
    };
    for (const Case& c : cases) {
        // A new folder for each case, so an output file left by one cannot affect the next.
        testing::TempDir temp;
        // The temporary stream closes at the end of the statement, so the list is complete before
        // the packer reads it.
        std::ofstream(temp.path() / "list") << c.list;
        const std::string command = std::string(VELKO_PACKER) + " --page " VELKO_FIXTURE_PAGE " --list " +
                                    (temp.path() / "list").string() + " --out " + (temp.path() / "out.cpp").string() +
                                    " 2>/dev/null";
        EXPECT_NE(std::system(command.c_str()), 0) << c.name;
        EXPECT_FALSE(fs::exists(temp.path() / "out.cpp")) << c.name;
    }
}

}  // namespace
}  // namespace velko::webview
