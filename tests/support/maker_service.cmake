pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
add_library(velko_test_maker_service STATIC ${CMAKE_CURRENT_LIST_DIR}/maker_service.cpp)
target_include_directories(velko_test_maker_service PUBLIC ${PROJECT_SOURCE_DIR}/tests)
target_compile_definitions(velko_test_maker_service PUBLIC CPPHTTPLIB_OPENSSL_SUPPORT)
target_link_libraries(velko_test_maker_service PUBLIC velko_core velko_test_support PkgConfig::HTTPLIB
  PkgConfig::OPENSSL Threads::Threads)

# The same service as a process of its own, for end-to-end tests of the real programs.
find_package(nlohmann_json REQUIRED)
add_executable(velko-test-maker-service ${CMAKE_CURRENT_LIST_DIR}/maker_service_main.cpp)
target_link_libraries(velko-test-maker-service PRIVATE velko_test_maker_service nlohmann_json::nlohmann_json)
