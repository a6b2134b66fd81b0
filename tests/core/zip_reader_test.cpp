/*
 * Builds small archives in memory, damages chosen header or data bytes, and checks what the zip
 * reader returns or which text it refuses with. An archive goes through the directory read, then
 * one reader per entry, then reads until the data ends, and the first refusal on that path is the
 * result. The good two-entry archive is shared by the tests as a constant, so a damaged variant is
 * made on a copy. Offsets into it are worked out from the zip record sizes: 30 bytes for a local
 * header, 46 for a directory entry, 22 for the end record.
 */
#include "core/zip_reader.h"
#include "support/zip_builder.h"

#include <gtest/gtest.h>

namespace velko {
namespace {

using testing::build_stored_zip;
using testing::get32;
using testing::set32;
using testing::shifted;
using testing::ZipBuilderEntry;

using Entries = std::vector<std::pair<std::string, std::string>>;

// Every entry's name and bytes, read the way the update code reads them, or the reader's first refusal.
Result<Entries> read_all(const std::string& archive) {
    // This is a view of the caller's string, which has to stay alive and unchanged until the last
    // entry has been read.
    const ZipInput input(std::span(reinterpret_cast<const std::uint8_t*>(archive.data()), archive.size()));
    VELKO_TRY(std::vector<ZipEntry> entries, read_zip_directory(input));
    Entries out;
    for (const ZipEntry& entry : entries) {
        VELKO_TRY(ZipEntryReader reader, ZipEntryReader::open(input, entry));
        std::string bytes;
        std::uint8_t buffer[4096];
        for (;;) {
            VELKO_TRY(std::size_t n, reader.read(buffer));
            // A read of zero bytes is the end of the entry, not an error; a refusal has already
            // left the function through VELKO_TRY.
            if (n == 0) break;
            bytes.append(reinterpret_cast<const char*>(buffer), n);
        }
        out.emplace_back(entry.name, std::move(bytes));
    }
    return out;
}

// Builder archives carry no comment: the end record is the last 22 bytes.
std::size_t directory_at(const std::string& zip) { return get32(zip, zip.size() - 22 + 16); }

const std::string kAlpha = "alpha";
const std::string kBody = std::string(100000, 'b') + "end";  // more than one read in and out

ZipBuilderEntry deflated(std::string name, std::string data) {
    ZipBuilderEntry entry{std::move(name), std::move(data)};
    entry.deflated = true;
    return entry;
}

// It has to stand below kAlpha and kBody: constants built at run time are initialised in the order
// they are written within one source file.
const std::string kTwo = build_stored_zip({{"a.txt", kAlpha}, deflated("b.bin", kBody)});

TEST(ZipReader, ReadsStoredAndDeflatedEntriesInDirectoryOrder) {
    auto read = read_all(kTwo);
    ASSERT_TRUE(read) << read.message();
    EXPECT_EQ(*read, (Entries{{"a.txt", kAlpha}, {"b.bin", kBody}}));
    // An archive without entries is still valid and gives an empty list rather than a refusal.
    EXPECT_EQ(read_all(build_stored_zip({})).value(), Entries{});
}

// Each archive here lets two readers see two different archives, or hands out bytes that are not
// the ones signed; the reader refuses it with its own text.
TEST(ZipReader, RefusesWhatTwoReadersWouldSeeDifferently) {
    const std::string one = build_stored_zip({{"a.txt", kAlpha}});
    const std::string evil = build_stored_zip({{"../evil.exe", kAlpha}});
    const std::size_t a_entry = directory_at(kTwo);
    // The directory entry of b.bin follows that of a.txt: 46 fixed bytes plus the 5 letters of the
    // name.
    const std::size_t b_entry = a_entry + 46 + 5;
    // The archive comes in by value, so each case edits its own copy and kTwo stays whole for the
    // next one.
    const auto changed = [](std::string zip, auto change) {
        change(zip);
        return zip;
    };
    struct Case {
        const char* what;
        std::string archive;
        std::string refusal;
    } cases[] = {
        {"two archives in one file", evil + shifted(one, static_cast<std::uint32_t>(evil.size())),
         "more than one end of central directory record"},
        {"an end record inside the entry's data",
         build_stored_zip({{"a.txt", std::string("PK\x05\x06", 4) + std::string(18, '\0')}}),
         "more than one end of central directory record"},
        {"bytes before the first entry", "junk" + shifted(kTwo, 4), "data before the first entry"},
        {"bytes before, the offsets as they were", "junk" + kTwo, "central directory does not end at its end record"},
        {"bytes after the end record", kTwo + "x", "bytes after the end of central directory record"},
        {"local name differs", changed(kTwo, [](std::string& z) { z.replace(30, 5, "a.exe"); }),
         "local header name differs from its directory entry"},
        {"local method differs", changed(kTwo, [](std::string& z) { set32(z, 6, get32(z, 6) | 8u << 16); }),
         "local header differs from its directory entry"},
        {"local flags differ", changed(kTwo, [](std::string& z) { set32(z, 6, get32(z, 6) | 0x0008); }),
         "local header differs from its directory entry"},
        {"no local header where the directory points",
         changed(kTwo, [&](std::string& z) { set32(z, b_entry + 42, get32(z, b_entry + 42) + 1); }),
         "no local header where the directory points"},
        {"one entry's data runs into the next",
         changed(kTwo, [&](std::string& z) {
             // Compressed and uncompressed size grow together, as a stored entry needs them equal.
             // The data of a.txt starts at 30 + 5 = 35 and with 13 bytes instead of 5 would end at
             // 48, past the next local header at 40.
             set32(z, a_entry + 20, get32(z, a_entry + 20) + 8);
             set32(z, a_entry + 24, get32(z, a_entry + 24) + 8);
         }),
         "overlapping entries"},
        {"the last entry runs into the directory",
         changed(one, [](std::string& z) {
             // The same growth on the last entry: its data would end at 48, while the directory
             // starts at 40.
             set32(z, directory_at(z) + 20, get32(z, directory_at(z) + 20) + 8);
             set32(z, directory_at(z) + 24, get32(z, directory_at(z) + 24) + 8);
         }),
         "overlapping entries"},
        {"one local header listed twice",
         changed(build_stored_zip({{"a.txt", kAlpha}, {"a.txt", kAlpha}}),
                 [&](std::string& z) { set32(z, directory_at(z) + 46 + 5 + 42, 0); }),
         "overlapping entries"},
        {"a stored entry's byte damaged", changed(kTwo, [](std::string& z) { z[30 + 5] ^= 1; }), "CRC error"},
        {"a deflated entry's CRC-32 wrong in both headers",
         changed(kTwo, [&](std::string& z) {
             // The CRC-32 is flipped in the local header (offset 14) and in the directory (offset
             // 16) alike. Changing one alone would be refused as a header difference before the
             // data is checked.
             const std::size_t local = get32(z, b_entry + 42);
             set32(z, local + 14, get32(z, local + 14) ^ 1);
             set32(z, b_entry + 16, get32(z, b_entry + 16) ^ 1);
         }),
         "CRC error"},
        {"a deflated entry larger than declared",
         build_stored_zip({[] {
             // The declared size is 100002 while the data inflates to 100003 bytes, so the surplus
             // is a single byte.
             ZipBuilderEntry entry = deflated("b.bin", kBody);
             entry.declared_size = static_cast<std::int64_t>(kBody.size() - 1);
             return entry;
         }()}),
         "uncompressed size differs from its directory entry"},
    };
    // The exact text is compared, since an archive refused for another reason would not show that
    // the intended check works.
    for (const auto& c : cases) {
        auto read = read_all(c.archive);
        ASSERT_FALSE(read) << c.what;
        EXPECT_EQ(read.message(), c.refusal) << c.what;
    }
}

}  // namespace
}  // namespace velko
