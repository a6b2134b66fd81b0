#pragma once
// The maintenance folder's write pattern: the whole text into `<name>.part`, flushed to the disk,
// then renamed over the target and the folder flushed, so another program sees the old file or the
// new one and never a part. A failed step leaves the target as it was (the part may remain).
#include "core/result.h"

#include <string>
#include <string_view>

namespace velko::services {

enum class PartCreate {
    truncate,   // reuse a leftover part file
    exclusive,  // fail when the part file exists
};

// Message contexts of the three steps; each is followed by ": " and the system's description.
struct PartFileMessages {
    std::string_view create;
    std::string_view write;    // writing or flushing
    std::string_view replace;  // the rename or the folder flush
};

Result<void> write_part_then_replace(const std::string& part_path, const std::string& target_path,
                                     std::string_view bytes, PartCreate mode, const PartFileMessages& messages);

}  // namespace velko::services
