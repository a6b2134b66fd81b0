# Test keys from fixed seeds and the signed-document factory, checked against node's vectors.
add_library(velko_test_documents STATIC ${CMAKE_CURRENT_LIST_DIR}/release_documents.cpp)
target_include_directories(velko_test_documents PUBLIC ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(velko_test_documents PUBLIC velko_maintenance PkgConfig::SODIUM)
target_compile_definitions(velko_test_documents PRIVATE
  VELKO_RELEASE_DOCUMENT_VECTORS="${CMAKE_CURRENT_LIST_DIR}/release_document_vectors.json")
