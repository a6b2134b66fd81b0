pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
add_library(velko_test_notification_server STATIC ${CMAKE_CURRENT_LIST_DIR}/notification_server.cpp)
target_link_libraries(velko_test_notification_server PUBLIC velko_test_support PRIVATE PkgConfig::GIO Threads::Threads)
