// The downloaded app update turned into a staged installer: a plain installer or a ZIP holding one.
// A refusal carries the stager's text and leaves no file behind; an accepted input yields exactly
// the one installer named by the release, inside the staging folder, of the kind its header says.
#include "fuzz_check.h"
#include "maintenance/staged_files.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

using namespace velko;
namespace stdfs = std::filesystem;

namespace {

const stdfs::path& folder() {
    static const stdfs::path made = [] {
        std::string pattern = (stdfs::temp_directory_path() / "velko-fuzz-staged-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        std::atexit([] { std::error_code ec; stdfs::remove_all(folder(), ec); });
        return stdfs::path(pattern);
    }();
    return made;
}

std::vector<stdfs::path> files_under(const stdfs::path& root) {
    std::vector<stdfs::path> found;
    for (const auto& entry : stdfs::recursive_directory_iterator(root))
        if (!entry.is_directory()) found.push_back(entry.path());
    return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fs::Descriptor artifact(::memfd_create("artifact", MFD_CLOEXEC));
    if (!artifact.valid() || ::write(artifact.get(), data, size) != static_cast<ssize_t>(size)) std::abort();
    auto staged = maintenance::stage_installer_from_artifact(artifact, folder(), "rel-1");
    artifact.reset();
    if (staged.ok()) staged->file.reset();

    const std::vector<stdfs::path> left = files_under(folder());
    if (!staged.ok()) {
        VELKO_FUZZ_CHECK(fuzz::starts_with_any(staged.message(), {"updater ", "ZIP ", "installer ", "çıkarılmış installer",
                                                                  "atomik dosya geçişi başarısız"}),
                         staged.message());
        VELKO_FUZZ_CHECK(left.empty(), "a refused artifact left " + left.front().string());
    } else {
        const stdfs::path expected = folder() / "staging" /
                                     ("rel-1.installer." + std::string(maintenance::installer_kind_extension(staged->kind)));
        VELKO_FUZZ_CHECK(staged->path == expected, staged->path.string());
        VELKO_FUZZ_CHECK(left.size() == 1 && left[0] == expected, "files beside the staged installer");
        const bool plain = size >= 2 && data[0] == 'M' && data[1] == 'Z';
        if (plain) VELKO_FUZZ_CHECK(stdfs::file_size(expected) == size, "a plain installer staged with another size");
    }
    for (const stdfs::path& file : left) stdfs::remove(file);
    return 0;
}
