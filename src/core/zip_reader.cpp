/*
 * Reads a ZIP archive strictly and streams one entry out of it. read_zip_directory locates the end
 * record in the file's tail, parses the central directory it points to, then checks each entry
 * against its local header and proves that the entries do not overlap. That pass also fills in
 * each entry's data_offset, which a reader depends on, so it has to run before
 * ZipEntryReader::open. Reads then go through a heap-held State that copies stored bytes or
 * inflates deflated ones while keeping a running CRC and byte count. Both totals are compared with
 * the directory entry when the data runs out.
 */
#include "core/zip_reader.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace velko {
namespace {

constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kDescriptorSignature = 0x08074b50;
// These three sizes cover only the fixed part of each record; names, extra fields and comments
// follow it and are added from the lengths stored in the record.
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLocalSize = 30;
// The comment length is a 16-bit field, so the end record starts at most 22 + 65535 = 65557 bytes
// before the end of the file.
constexpr std::size_t kMaxComment = 65535;
// An update archive holds one installer; a directory this large is not one.
constexpr std::uint64_t kMaxDirectoryBytes = 4 * 1024 * 1024;
constexpr std::uint16_t kEncrypted = 0x0001;
constexpr std::uint16_t kHasDataDescriptor = 0x0008;
constexpr std::size_t kInputStep = 65536;

// ZIP numbers are little-endian. Building them byte by byte works at any alignment and on any host
// byte order: 50 4b 03 04 gives 0x04034b50.
std::uint16_t u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t u32(const std::uint8_t* p) {
    // Each byte is widened to unsigned before the shift; a byte of 0x80 or more shifted by 24
    // would not fit a signed int.
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

Error broken(std::string text) { return Error(std::move(text)); }

// Reads exactly buffer.size() bytes at offset.
Result<void> read_exact(const ZipInput& file, std::uint64_t offset, std::span<std::uint8_t> buffer,
                        const char* what) {
    VELKO_TRY(std::size_t n, file.read_at(offset, buffer));
    if (n != buffer.size()) return broken(std::string(what) + " is cut off");
    return {};
}

// The end record's fields, widened by `position`, its absolute offset in the file, which the
// directory has to reach exactly.
struct EndRecord {
    std::uint64_t position = 0;
    std::uint16_t entries = 0;
    std::uint32_t directory_size = 0;
    std::uint32_t directory_offset = 0;
};

// Scans the tail for the end record and accepts it only if it is the sole candidate, reaches the
// end of the file and follows directly on the directory.
Result<EndRecord> find_end_record(const ZipInput& file, std::uint64_t file_size) {
    if (file_size < kEndSize) return broken("not a ZIP archive: too short for an end of central directory");
    const std::uint64_t tail_size = std::min<std::uint64_t>(file_size, kEndSize + kMaxComment);
    std::vector<std::uint8_t> tail(tail_size);
    const std::uint64_t tail_start = file_size - tail_size;
    VELKO_TRY_VOID(read_exact(file, tail_start, tail, "the end of the archive"));
    std::vector<std::size_t> found;
    // The whole tail is scanned rather than stopping at a first match, because two candidates
    // would let two readers see two different directories. The signature bytes inside an archive
    // comment therefore also cause a refusal if a full record's length still follows them.
    for (std::size_t i = 0; i + kEndSize <= tail.size(); ++i)
        if (u32(&tail[i]) == kEndSignature) found.push_back(i);
    if (found.empty()) return broken("not a ZIP archive: no end of central directory");
    if (found.size() > 1) return broken("more than one end of central directory record");
    const std::uint8_t* end = &tail[found.front()];
    // Record plus comment has to fill the tail exactly. In a 100-byte file with a 5-byte comment
    // the record must be at 73: 73 + 22 + 5 = 100.
    if (found.front() + kEndSize + u16(end + 20) != tail.size())
        return broken("bytes after the end of central directory record");
    // A ZIP64 locator is 20 bytes long and sits directly before the end record; the test on the
    // position keeps `end - 20` inside the buffer.
    if (found.front() >= 20 && u32(end - 20) == kZip64LocatorSignature) return broken("ZIP64 archives are not supported");
    // Both disk numbers must be zero, and the entry count for this disk must equal the total
    // count.
    if (u16(end + 4) != 0 || u16(end + 6) != 0 || u16(end + 8) != u16(end + 10))
        return broken("multi-disk archives are not supported");
    EndRecord record;
    record.position = tail_start + found.front();
    record.entries = u16(end + 10);
    record.directory_size = u32(end + 12);
    record.directory_offset = u32(end + 16);
    // All-ones values are the format's marker that the real number is in a ZIP64 record, so they
    // cannot be used as counts or offsets.
    if (record.entries == 0xFFFF || record.directory_size == 0xFFFFFFFF || record.directory_offset == 0xFFFFFFFF)
        return broken("ZIP64 archives are not supported");
    // Added in 64 bits so that two large 32-bit values cannot wrap round to a matching position.
    // Equality also places the directory inside the file.
    if (std::uint64_t{record.directory_offset} + record.directory_size != record.position)
        return broken("central directory does not end at its end record");
    // Checked before the caller allocates a buffer of this size, since the number comes from the
    // archive itself.
    if (record.directory_size > kMaxDirectoryBytes) return broken("central directory too large");
    return record;
}

// The local header's view of an entry, and where the entry's bytes end.
Result<std::uint64_t> check_local_header(const ZipInput& file, ZipEntry& entry) {
    // Only the fixed part is read first, because it holds the name length needed for the second
    // read.
    std::uint8_t header[kLocalSize];
    VELKO_TRY_VOID(read_exact(file, entry.local_offset, header, "a local header"));
    if (u32(header) != kLocalSignature) return broken("no local header where the directory points");
    const std::uint16_t name_size = u16(header + 26);
    const std::uint16_t extra_size = u16(header + 28);
    std::string name(name_size, '\0');
    VELKO_TRY_VOID(read_exact(file, entry.local_offset + kLocalSize,
                              std::span(reinterpret_cast<std::uint8_t*>(name.data()), name.size()), "a local name"));
    // The name the directory announces must be the one stored beside the data, otherwise the same
    // entry could pass under two names.
    if (name != entry.name) return broken("local header name differs from its directory entry");
    if (u16(header + 6) != entry.flags || u16(header + 8) != entry.method)
        return broken("local header differs from its directory entry");
    // The extra length is taken from the local header, as it may differ from the directory's. With
    // offset 0, an 8-byte name and no extra field, data starts at 38; 100 compressed bytes then
    // end at 138.
    entry.data_offset = entry.local_offset + kLocalSize + name_size + extra_size;
    std::uint64_t end = entry.data_offset + entry.compressed_size;
    if (entry.flags & kHasDataDescriptor) {
        std::uint8_t signature[4];
        VELKO_TRY_VOID(read_exact(file, end, signature, "a data descriptor"));
        // The descriptor's signature is optional: CRC and two sizes take 12 bytes, or 16 with it.
        // Data ending at 138 gives an entry end of 154 or 150.
        end += u32(signature) == kDescriptorSignature ? 16 : 12;
    }
    return end;
}

}  // namespace

Result<std::uint64_t> ZipInput::size() const {
    if (file_) return fs::file_size(*file_);
    return std::uint64_t{bytes_.size()};
}

Result<std::size_t> ZipInput::read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) const {
    if (file_) return fs::read_at(*file_, offset, buffer);
    // Reading at or past the end gives 0 bytes rather than an error, and keeps the subtraction
    // below from wrapping. read_exact turns the short count into an error.
    if (offset >= bytes_.size()) return std::size_t{0};
    const std::size_t n = std::min<std::uint64_t>(buffer.size(), bytes_.size() - offset);
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), n, buffer.begin());
    return n;
}

// Returns the entries in directory order, with data_offset set, or an error for the whole archive
// if a single entry fails.
Result<std::vector<ZipEntry>> read_zip_directory(const ZipInput& file) {
    VELKO_TRY(std::uint64_t file_size, file.size());
    VELKO_TRY(EndRecord end, find_end_record(file, file_size));
    std::vector<std::uint8_t> directory(end.directory_size);
    VELKO_TRY_VOID(read_exact(file, end.directory_offset, directory, "the central directory"));

    std::vector<ZipEntry> entries;
    std::size_t at = 0;
    for (std::uint16_t i = 0; i < end.entries; ++i) {
        // `at` never passes directory.size(), because the variable lengths are checked before it
        // advances, so this unsigned subtraction cannot wrap.
        if (directory.size() - at < kCentralSize || u32(&directory[at]) != kCentralSignature)
            return broken("central directory entry is broken");
        const std::uint8_t* h = &directory[at];
        const std::size_t name_size = u16(h + 28), extra_size = u16(h + 30), comment_size = u16(h + 32);
        // The three lengths are at most 65535 each, so their sum cannot overflow, and the name
        // read below stays inside the buffer.
        if (directory.size() - at - kCentralSize < name_size + extra_size + comment_size)
            return broken("central directory entry is broken");
        if (u16(h + 34) != 0) return broken("multi-disk archives are not supported");
        ZipEntry entry;
        entry.flags = u16(h + 8);
        entry.method = u16(h + 10);
        entry.crc32 = u32(h + 16);
        entry.compressed_size = u32(h + 20);
        entry.size = u32(h + 24);
        entry.local_offset = u32(h + 42);
        if (entry.compressed_size == 0xFFFFFFFF || entry.size == 0xFFFFFFFF || entry.local_offset == 0xFFFFFFFF)
            return broken("ZIP64 archives are not supported");
        entry.name.assign(reinterpret_cast<const char*>(h + kCentralSize), name_size);
        entries.push_back(std::move(entry));
        at += kCentralSize + name_size + extra_size + comment_size;
    }
    // The entry count and the directory size must agree; leftover bytes would be records that the
    // count hides.
    if (at != directory.size()) return broken("central directory size does not match its entries");

    // Each entry's bytes, from its local header to the end of its data, in file order: the first
    // starts the file, none overlaps the next, the last ends before the directory.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
    for (ZipEntry& entry : entries) {
        VELKO_TRY(std::uint64_t entry_end, check_local_header(file, entry));
        spans.emplace_back(entry.local_offset, entry_end);
    }
    // The directory may list entries in another order than the file holds them, so neighbours can
    // be compared only after sorting by offset.
    std::sort(spans.begin(), spans.end());
    if (!spans.empty() && spans.front().first != 0) return broken("data before the first entry");
    if (spans.empty() && end.directory_offset != 0) return broken("data before the first entry");
    for (std::size_t i = 0; i < spans.size(); ++i) {
        // The last entry is bounded by the directory. Spans 0-100 and 100-250 with the directory
        // at 250 pass, while two entries sharing one local header fail, as the first ends beyond
        // the start of the second.
        const std::uint64_t next = i + 1 < spans.size() ? spans[i + 1].first : end.directory_offset;
        if (spans[i].second > next) return broken("overlapping entries");
    }
    return entries;
}

// Everything one read-through needs. It stays at one heap address while the reader moves, which
// matters because zlib's inflate state points back to its z_stream.
struct ZipEntryReader::State {
    State(const ZipInput& input, const ZipEntry& of) : file(input), entry(of) {}

    ZipInput file;
    ZipEntry entry;
    std::uint64_t input_read = 0;  // compressed bytes taken from the file
    std::uint64_t output = 0;
    std::uint32_t crc = 0;
    bool finished = false;
    // Set only after inflateInit2 succeeds, so the destructor ends just those streams that were
    // started.
    bool inflating = false;
    bool stream_ended = false;
    z_stream stream{};
    std::vector<std::uint8_t> input;

    ~State() {
        if (inflating) inflateEnd(&stream);
    }

    Result<std::size_t> finish() {
        // Set before the checks, so a mismatch is reported once and later reads return 0. A caller
        // must treat the first error as final, and bytes already received count as verified only
        // when 0 arrives with no error before it.
        finished = true;
        if (crc != entry.crc32) return broken("CRC error");
        if (output != entry.size) return broken("uncompressed size differs from its directory entry");
        return std::size_t{0};
    }

    // Called only when zlib has used up its input, since it overwrites the buffer that next_in
    // points into. 100000 compressed bytes arrive as 65536 and then 34464.
    Result<void> refill() {
        const std::uint64_t left = entry.compressed_size - input_read;
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, kInputStep));
        input.resize(want);
        VELKO_TRY(std::size_t n, file.read_at(entry.data_offset + input_read, input));
        if (n != want) return broken("compressed data is cut off");
        input_read += n;
        stream.next_in = input.data();
        stream.avail_in = static_cast<uInt>(n);
        return {};
    }

    Result<std::size_t> read_stored(std::span<std::uint8_t> buffer) {
        const std::uint64_t left = entry.compressed_size - input_read;
        // An empty stored entry comes here on its first read, so its CRC is checked too.
        if (left == 0) return finish();
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
        VELKO_TRY(std::size_t n, file.read_at(entry.data_offset + input_read, buffer.first(want)));
        if (n != want) return broken("stored data is cut off");
        input_read += n;
        return n;
    }

    Result<std::size_t> read_deflated(std::span<std::uint8_t> buffer) {
        if (stream_ended) return finish();
        stream.next_out = buffer.data();
        stream.avail_out = static_cast<uInt>(std::min<std::size_t>(buffer.size(), std::numeric_limits<uInt>::max()));
        // Runs until inflate has produced at least one byte, because a return of 0 would tell the
        // caller that the entry has ended.
        while (stream.avail_out == buffer.size()) {
            if (stream.avail_in == 0) {
                if (input_read == entry.compressed_size) return broken("compressed data ends early");
                VELKO_TRY_VOID(refill());
            }
            const int rc = inflate(&stream, Z_NO_FLUSH);
            if (rc == Z_STREAM_END) {
                // The deflate stream must end exactly at compressed_size, with nothing left in the
                // buffer or still unread in the file.
                if (stream.avail_in != 0 || input_read != entry.compressed_size)
                    return broken("compressed data continues after its end");
                stream_ended = true;
                const std::size_t n = buffer.size() - stream.avail_out;
                // The stream can end without giving new bytes, as with an empty file. The checks
                // then run at once, since returning a plain 0 would skip them.
                if (n == 0) return finish();
                return n;
            }
            if (rc != Z_OK) return broken(std::string("invalid compressed data: ") + (stream.msg ? stream.msg : "inflate failed"));
        }
        return buffer.size() - stream.avail_out;
    }
};

ZipEntryReader::ZipEntryReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
ZipEntryReader::ZipEntryReader(ZipEntryReader&&) noexcept = default;
ZipEntryReader& ZipEntryReader::operator=(ZipEntryReader&&) noexcept = default;
// Defaulted here, where State is complete, because unique_ptr needs the full type to delete it.
ZipEntryReader::~ZipEntryReader() = default;

// Refuses what it cannot decode before any data is read. The entry is copied into the State, so
// the caller's own need not outlive the reader.
Result<ZipEntryReader> ZipEntryReader::open(const ZipInput& file, const ZipEntry& entry) {
    if (entry.flags & kEncrypted) return broken("encrypted entries are not supported");
    if (entry.method != 0 && entry.method != 8)
        return broken("compression method " + std::to_string(entry.method) + " is not supported");
    // Stored bytes are copied unchanged, so both sizes describe the same data.
    if (entry.method == 0 && entry.compressed_size != entry.size)
        return broken("stored entry sizes differ");
    auto state = std::make_unique<State>(file, entry);
    state->crc = static_cast<std::uint32_t>(crc32(0L, Z_NULL, 0));
    if (entry.method == 8) {
        // Negative window bits select raw deflate, the form ZIP uses, without zlib's own header
        // and checksum.
        if (inflateInit2(&state->stream, -MAX_WBITS) != Z_OK) return broken("inflate cannot start");
        state->inflating = true;
    }
    return ZipEntryReader(std::move(state));
}

// Hands out up to buffer.size() bytes and returns 0 at the end. An empty buffer also gives 0 but
// does not run the final checks. A moved-from reader has no State and must not be read.
Result<std::size_t> ZipEntryReader::read(std::span<std::uint8_t> buffer) {
    State& s = *state_;
    if (s.finished || buffer.empty()) return std::size_t{0};
    // After the last byte was handed out, the next read checks the entry and answers the end.
    auto n = s.entry.method == 0 ? s.read_stored(buffer) : s.read_deflated(buffer);
    if (!n) return n;
    if (*n > 0) {
        // The CRC and the count cover uncompressed bytes, so they are updated here for both
        // methods, before finish compares them on a later read.
        s.crc = static_cast<std::uint32_t>(crc32(s.crc, buffer.data(), static_cast<uInt>(*n)));
        s.output += *n;
    }
    return n;
}

}  // namespace velko
