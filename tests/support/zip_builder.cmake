add_library(velko_test_zip_builder STATIC ${CMAKE_CURRENT_LIST_DIR}/zip_builder.cpp)
target_include_directories(velko_test_zip_builder PUBLIC ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(velko_test_zip_builder PUBLIC PkgConfig::ZLIB)
