# Our reader and canonical writer beside nlohmann::json on the same 256 KiB text.
find_package(nlohmann_json REQUIRED)
add_executable(velko_bench_json ${CMAKE_CURRENT_SOURCE_DIR}/json_bench.cpp)
target_link_libraries(velko_bench_json PRIVATE velko_core benchmark::benchmark_main nlohmann_json::nlohmann_json)
