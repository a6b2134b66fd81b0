# The URL differential test asks node's own URL implementation for the expected fields.
find_program(VELKO_NODE node REQUIRED)
target_compile_definitions(core_tests PRIVATE
  VELKO_NODE="${VELKO_NODE}"
  VELKO_URL_FIELDS_SCRIPT="${CMAKE_CURRENT_SOURCE_DIR}/url_fields.mjs")
