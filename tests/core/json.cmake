# Canonical JSON golden vectors, computed once by node (canonical_vectors.mjs) and committed.
target_compile_definitions(core_tests PRIVATE
  VELKO_CANONICAL_VECTORS="${CMAKE_CURRENT_SOURCE_DIR}/canonical_vectors.json")
