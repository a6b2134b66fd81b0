add_library(velko_test_minisign STATIC ${CMAKE_CURRENT_LIST_DIR}/minisign_signer.cpp)
target_include_directories(velko_test_minisign PUBLIC ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(velko_test_minisign PUBLIC PkgConfig::SODIUM)
