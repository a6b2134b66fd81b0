pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
add_library(velko_test_maker_service STATIC ${CMAKE_CURRENT_LIST_DIR}/maker_service.cpp)
target_include_directories(velko_test_maker_service PUBLIC ${PROJECT_SOURCE_DIR}/tests)
target_compile_definitions(velko_test_maker_service PUBLIC CPPHTTPLIB_OPENSSL_SUPPORT)
target_link_libraries(velko_test_maker_service PUBLIC velko_core velko_test_support PkgConfig::HTTPLIB
  PkgConfig::OPENSSL Threads::Threads)
