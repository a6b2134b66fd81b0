/*
 * Writes the document through the JSON field lists declared with the records.
 */
#include "services/content.h"

namespace velko::services {

std::string write_content_response(const ControlContentResponse& document) { return json::to_compact(document); }

}  // namespace velko::services
