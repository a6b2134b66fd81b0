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

// Size, SHA-256 and minisign signature against the updater key (base64 of the public-key file text).
Result<void> verify_app_artifact(const std::filesystem::path& file, const AppReleaseArtifact& artifact,
                                 std::string_view updater_public_key_base64);

// The same checks on a file the caller holds open, so the bytes checked are
// the bytes used next; reads from the start whatever the file position.
Result<void> verify_app_artifact_descriptor(int fd, const AppReleaseArtifact& artifact,
                                            std::string_view updater_public_key_base64);

struct StagedInstaller {
    std::filesystem::path path;
    InstallerKind kind;
};

// Writes <releaseId>.installer.<exe|msi> anew from the artifact (the artifact
// itself, or the single installer inside a ZIP artifact).
Result<StagedInstaller> stage_installer_from_artifact(const std::filesystem::path& artifact,
                                                      const std::filesystem::path& maintenance_folder,
                                                      std::string_view release_id);

Result<StagedInstaller> stage_installer_from_descriptor(int fd, const std::filesystem::path& maintenance_folder,
                                                        std::string_view release_id);

// Reads up to buffer.size() bytes; 0 means the end.
using ByteSource = std::function<Result<std::size_t>(std::span<std::uint8_t> buffer)>;

Result<std::filesystem::path> write_staged_installer(const ByteSource& source, std::uint64_t expected_size,
                                                     const std::filesystem::path& maintenance_folder,
                                                     std::string_view release_id, InstallerKind kind);

struct FileHash {
    std::uint64_t size = 0;
    std::string sha256;  // lower-case hex
};
Result<FileHash> hash_file_bounded(const std::filesystem::path& file);
Result<FileHash> hash_descriptor_bounded(int fd);

}  // namespace velko::maintenance
