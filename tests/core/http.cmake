# HTTPS client scenarios against the local maker service.
add_executable(core_http_tests ${CMAKE_CURRENT_LIST_DIR}/http_scenarios.cpp)
target_link_libraries(core_http_tests PRIVATE velko_core velko_test_maker_service GTest::gtest_main)
gtest_discover_tests(core_http_tests DISCOVERY_TIMEOUT 60)
