/*
 * Writes ZIP archives into a string and moves the offsets inside finished ones. For each entry the
 * builder appends a local header, name and payload to the output, and in the same pass collects
 * the matching central directory record in a second string. The directory and the end record
 * follow last, when their offset and size are known. The shifting function walks that directory
 * and rewrites positions only, so no byte changes place.
 */
#include "support/zip_builder.h"

#include <zlib.h>

namespace velko::testing {
namespace {

// Low byte first, as ZIP requires: 0x0102 is written as 02 01. Bits above the sixteenth are
// dropped.
void put16(std::string& out, std::uint32_t v) {
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>((v >> 8) & 0xff));
}
void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}

std::string raw_deflate(const std::string& data) {
    z_stream stream{};
    // The negative window size makes zlib write raw deflate, without its own header and checksum,
    // which is the form ZIP method 8 holds.
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives room for the worst case, so one deflate call with Z_FINISH is enough; the
    // string is then cut to the bytes produced.
    std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

}  // namespace

std::string build_stored_zip(const std::vector<ZipBuilderEntry>& entries) {
    std::string out;
    std::string directory;
    for (const auto& entry : entries) {
        const std::uint32_t offset = static_cast<std::uint32_t>(out.size());
        const std::uint32_t crc = static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(entry.data.data()), static_cast<uInt>(entry.data.size())));
        // A declared size goes into the local header as well as the directory. For a stored entry
        // it also replaces the stored size: 5 bytes declared as 100 give 100 in both fields, while
        // the CRC still covers the real 5.
        const std::uint32_t size =
            entry.declared_size >= 0 ? static_cast<std::uint32_t>(entry.declared_size)
                                     : static_cast<std::uint32_t>(entry.data.size());
        const std::string payload = entry.deflated ? raw_deflate(entry.data) : entry.data;
        const std::uint32_t method = entry.deflated ? 8 : 0;
        const std::uint32_t stored_size = entry.deflated ? static_cast<std::uint32_t>(payload.size()) : size;
        put32(out, 0x04034b50);
        put16(out, 20);
        put16(out, 0);
        put16(out, method);
        put16(out, 0);
        put16(out, 0x21);
        put32(out, crc);
        put32(out, stored_size);
        put32(out, size);
        put16(out, static_cast<std::uint32_t>(entry.name.size()));
        put16(out, 0);
        out += entry.name;
        out += payload;

        put32(directory, 0x02014b50);
        put16(directory, 20);
        put16(directory, 20);
        put16(directory, 0);
        put16(directory, method);
        put16(directory, 0);
        put16(directory, 0x21);
        put32(directory, crc);
        put32(directory, stored_size);
        put32(directory, size);
        put16(directory, static_cast<std::uint32_t>(entry.name.size()));
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put32(directory, entry.name.ends_with("/") ? 0x10 : 0);
        put32(directory, offset);
        directory += entry.name;
    }
    // Taken before the directory is appended. One stored entry named "a" with 5 bytes gives 30 + 1
    // + 5 = 36.
    const std::uint32_t directory_offset = static_cast<std::uint32_t>(out.size());
    out += directory;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put32(out, static_cast<std::uint32_t>(directory.size()));
    put32(out, directory_offset);
    put16(out, 0);
    return out;
}

std::uint32_t get32(const std::string& bytes, std::size_t at) {
    std::uint32_t v = 0;
    // The cast to an unsigned byte keeps values from 0x80 up from spreading their sign into the
    // higher bits.
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(bytes[at + i]);
    return v;
}
void set32(std::string& bytes, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

std::string shifted(std::string zip, std::uint32_t by) {
    // The archive must contain an end record; its field at 16 holds the directory's offset.
    const std::size_t end = zip.rfind(std::string("PK\x05\x06", 4));
    const std::size_t directory = get32(zip, end + 16);
    for (std::size_t at = directory; at < end;) {
        set32(zip, at + 42, get32(zip, at + 42) + by);
        const auto u16 = [&](std::size_t p) { return std::size_t{static_cast<std::uint8_t>(zip[p])} | std::size_t{static_cast<std::uint8_t>(zip[p + 1])} << 8; };
        // A directory record is 46 fixed bytes plus name, extra field and comment, whose lengths
        // stand at 28, 30 and 32. A 5-byte name alone makes a step of 51.
        at += 46 + u16(at + 28) + u16(at + 30) + u16(at + 32);
    }
    set32(zip, end + 16, static_cast<std::uint32_t>(directory + by));
    return zip;
}

}  // namespace velko::testing
