# The app-update check and the apply step against the local maker service.
add_executable(maintenance_update_tests
  ${CMAKE_CURRENT_LIST_DIR}/app_update_fixture.cpp
  ${CMAKE_CURRENT_LIST_DIR}/app_update_check_tests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/apply_staged_update_tests.cpp)
target_link_libraries(maintenance_update_tests PRIVATE velko_maintenance velko_platform velko_test_support
  velko_test_maker_service velko_test_documents velko_test_minisign velko_test_zip_builder GTest::gtest_main)
velko_discover_tests(maintenance_update_tests NO_PRETTY_VALUES)
