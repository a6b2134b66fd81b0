# zarn_command 0x01 through the dispatcher to the simulated handbrake: host overhead per exchange.
add_executable(velko_dispatch_bench ${CMAKE_CURRENT_LIST_DIR}/dispatch_bench.cpp)
target_link_libraries(velko_dispatch_bench PRIVATE velko_startup_system velko_commands velko_test_sim_handbrake benchmark::benchmark)
