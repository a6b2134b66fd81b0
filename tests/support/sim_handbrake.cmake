# The simulated handbrake: in-process HidBackend, and the same model behind hidapi's entry points
# for real binaries under LD_PRELOAD.
add_library(velko_test_sim_handbrake STATIC ${CMAKE_CURRENT_LIST_DIR}/sim_handbrake.cpp)
target_include_directories(velko_test_sim_handbrake PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(velko_test_sim_handbrake PUBLIC velko_device velko_core Threads::Threads)
