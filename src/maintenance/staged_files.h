#pragma once
// The files of a staged app update in the maintenance folder's `staging`
// sub-folder, and the checks that turn a downloaded update file into an
// installer. Every file is read in steps of 64 KiB and never held whole.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/fs.h"
#include "core/result.h"
#include "maintenance/app_release.h"

namespace velko::maintenance {

enum class InstallerKind { nsis, msi };

inline constexpr std::uint64_t kMaxStagedFileBytes = 1073741824;  // 1 GiB
inline constexpr std::size_t kStagedReadBytes = 65536;

std::string_view installer_kind_text(InstallerKind kind);  // "nsis" or "msi"
std::string_view installer_kind_extension(InstallerKind kind);  // "exe" or "msi"

std::optional<InstallerKind> installer_kind_from_header(std::span<const std::uint8_t> header);
std::optional<InstallerKind> installer_kind_from_extension(const std::filesystem::path& path);

// (<releaseId>.part, <releaseId>.ready) under `staging`; touches no file.
std::pair<std::filesystem::path, std::filesystem::path> staging_artifact_paths(
    const std::filesystem::path& maintenance_folder, std::string_view release_id);

// Opens a file for the operations below, which all work on the one open file they are given, so
// the bytes checked are the bytes used next whatever happens to the name. "{context}: {e}" on
// failure (a folder, FIFO or device included).
Result<velko::fs::Descriptor> open_staged_file(const std::filesystem::path& path, std::string_view context);

// Size, SHA-256 and minisign signature against the updater key (base64 of the public-key file
// text); reads from the start whatever the file position.
Result<void> verify_app_artifact(const velko::fs::Descriptor& file, const AppReleaseArtifact& artifact,
                                 std::string_view updater_public_key_base64);

// An installer written and checked; `file` is open for reading on the written file, so what is
// hashed or started next is what was written.
struct StagedInstaller {
    std::filesystem::path path;
    InstallerKind kind;
    velko::fs::Descriptor file;
};

// Writes <releaseId>.installer.<exe|msi> anew from the artifact (the artifact itself, or the single
// installer inside a ZIP artifact).
Result<StagedInstaller> stage_installer_from_artifact(const velko::fs::Descriptor& artifact,
                                                      const std::filesystem::path& maintenance_folder,
                                                      std::string_view release_id);

// Reads up to buffer.size() bytes; 0 means the end.
using ByteSource = std::function<Result<std::size_t>(std::span<std::uint8_t> buffer)>;

// Copies exactly `expected_size` bytes into <releaseId>.installer.<ext> of `kind`. A refusal (size,
// read, write or a header of another kind) replaces nothing and leaves no file behind.
Result<StagedInstaller> write_staged_installer(const ByteSource& source, std::uint64_t expected_size,
                                               const std::filesystem::path& maintenance_folder,
                                               std::string_view release_id, InstallerKind kind);

struct FileHash {
    std::uint64_t size = 0;
    std::string sha256;  // lower-case hex
};
// Size and SHA-256 from the start of the file, refused above 1 GiB.
Result<FileHash> hash_file_bounded(const velko::fs::Descriptor& file);

// Once `release_id` is staged and recorded, removes from `staging` the files of every other
// release (downloads, artifacts, installers and their part files), so each release does not stay
// on the disk for good. Every file of the recorded release stays, the part file an apply writes its
// installer through included; a file that cannot be removed is left for the next staging to try
// again, and a name that is no staging file is not touched. The caller holds the maintenance mutex.
void remove_other_releases(const std::filesystem::path& maintenance_folder, std::string_view release_id);

}  // namespace velko::maintenance
