# A whole firmware install on the simulated handbrake in real time, against the protocol's floor.
add_executable(velko_bench_firmware_install ${CMAKE_CURRENT_LIST_DIR}/firmware_install_bench.cpp)
target_link_libraries(velko_bench_firmware_install PRIVATE velko_test_firmware_fixtures velko_test_sim_handbrake
  benchmark::benchmark)
