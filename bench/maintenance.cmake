# Artifact verification and download beside the standard tools doing the same work.
add_executable(velko_bench_artifact ${CMAKE_CURRENT_SOURCE_DIR}/artifact_bench.cpp)
target_link_libraries(velko_bench_artifact PRIVATE velko_maintenance velko_test_maker_service velko_test_minisign
  velko_test_support benchmark::benchmark_main)
