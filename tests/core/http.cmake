# HTTPS client scenarios against the local maker service, in process and as its own process.
add_executable(core_http_tests ${CMAKE_CURRENT_LIST_DIR}/http_scenarios.cpp)
target_link_libraries(core_http_tests PRIVATE velko_core velko_test_maker_service GTest::gtest_main)
target_compile_definitions(core_http_tests PRIVATE
  VELKO_TEST_MAKER_SERVICE="$<TARGET_FILE:velko-test-maker-service>")
add_dependencies(core_http_tests velko-test-maker-service)
velko_discover_tests(core_http_tests NO_PRETTY_VALUES)
