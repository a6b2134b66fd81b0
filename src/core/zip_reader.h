#pragma once
// A strict reader of the ZIP archives an update may arrive in. One reader decides both what is
// checked and what is extracted: the entries it lists are the entries it reads, found from the one
// end-of-central-directory record, each local header agreeing with its directory entry. It refuses
// what lets two readers see two archives in one file: a second end record, bytes before the first
// entry or after the end record, a local header whose name or method differs from its directory
// entry, entries that overlap each other or the directory, and ZIP64 or multi-disk archives (an
// update is at most 1 GiB). Stored and deflated entries are read; the CRC-32 and the declared
// size are checked at the end of an entry.
#include "core/fs.h"
#include "core/result.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace velko {

struct ZipEntry {
    std::string name;  // raw bytes, as the directory holds them (a NUL included)
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc32 = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t size = 0;  // declared uncompressed size
    std::uint64_t local_offset = 0;
    std::uint64_t data_offset = 0;
};

// Where an archive is read from: an open file, or bytes held in memory. The file or the bytes
// must outlive the input and every reader opened on it.
class ZipInput {
public:
    ZipInput(const fs::Descriptor& file) : file_(&file) {}  // a file is read in place
    explicit ZipInput(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    Result<std::uint64_t> size() const;
    // Up to buffer.size() bytes at `offset`; fewer only at the end.
    Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) const;

private:
    const fs::Descriptor* file_ = nullptr;
    std::span<const std::uint8_t> bytes_;
};

// The entries of the archive, in directory order, or the reader's text.
Result<std::vector<ZipEntry>> read_zip_directory(const ZipInput& input);

// Reads one entry's uncompressed bytes.
class ZipEntryReader {
public:
    // Fails for encrypted entries and methods other than stored and deflate.
    static Result<ZipEntryReader> open(const ZipInput& input, const ZipEntry& entry);
    ZipEntryReader(ZipEntryReader&&) noexcept;
    ZipEntryReader& operator=(ZipEntryReader&&) noexcept;
    ~ZipEntryReader();

    // Up to buffer.size() bytes; 0 at the end of the entry, after its CRC-32 and size were checked.
    Result<std::size_t> read(std::span<std::uint8_t> buffer);

private:
    struct State;
    explicit ZipEntryReader(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace velko
