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

namespace velko::maintenance {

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

// The entries of the archive in `file`, in directory order, or the reader's text.
Result<std::vector<ZipEntry>> read_zip_directory(const fs::Descriptor& file);

// Reads one entry's uncompressed bytes from `file`, which must outlive it.
class ZipEntryReader {
public:
    // Fails for encrypted entries and methods other than stored and deflate.
    static Result<ZipEntryReader> open(const fs::Descriptor& file, const ZipEntry& entry);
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

}  // namespace velko::maintenance
