# The simulated handbrake: in-process HidBackend, and the same model behind hidapi's entry points
# for real binaries under LD_PRELOAD.
add_library(velko_test_sim_handbrake STATIC ${CMAKE_CURRENT_LIST_DIR}/sim_handbrake.cpp)
target_include_directories(velko_test_sim_handbrake PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(velko_test_sim_handbrake PUBLIC velko_device velko_core Threads::Threads)

# libvelko-test-hidapi-sim.so: LD_PRELOAD it in front of a real binary; VELKO_TEST_HANDBRAKE_SCENARIO
# names the scenario file (README.md).
add_library(velko_test_hidapi_sim SHARED ${CMAKE_CURRENT_LIST_DIR}/sim_hidapi.cpp)
set_target_properties(velko_test_hidapi_sim PROPERTIES OUTPUT_NAME velko-test-hidapi-sim)
target_link_libraries(velko_test_hidapi_sim PRIVATE velko_test_sim_handbrake)
