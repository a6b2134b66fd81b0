# The main loop's turn while later starts connect to the single-instance socket and stall.
add_executable(velko_handoff_bench ${CMAKE_CURRENT_LIST_DIR}/handoff_bench.cpp)
target_link_libraries(velko_handoff_bench PRIVATE velko_webview_core velko_test_support PkgConfig::GTK3
  benchmark::benchmark)
