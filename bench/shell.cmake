# Start-up and memory of the desktop program against a bare WebKitGTK window (run under xvfb-run).
if(TARGET velko_page AND COMMAND velko_add_desktop_program)
  velko_add_desktop_program(velko_bench_program ${CMAKE_CURRENT_BINARY_DIR}/shell-program ${VELKO_PAGE_DIR}
    ${PROJECT_SOURCE_DIR}/tools/page_files.list MAIN ${CMAKE_CURRENT_SOURCE_DIR}/shell_bench_program.cpp
    DEPENDS velko_page)
  # The same program with the small end-to-end probe page: what the program itself adds to a bare window.
  velko_add_desktop_program(velko_bench_minimal_program ${CMAKE_CURRENT_BINARY_DIR}/shell-minimal
    ${PROJECT_SOURCE_DIR}/tests/e2e/page ${PROJECT_SOURCE_DIR}/tests/e2e/page_files.list
    MAIN ${CMAKE_CURRENT_SOURCE_DIR}/shell_bench_program.cpp)
  add_executable(velko_bench_bare_webview ${CMAKE_CURRENT_SOURCE_DIR}/shell_bare.cpp)
  target_link_libraries(velko_bench_bare_webview PRIVATE PkgConfig::WEBKIT PkgConfig::GTK3)
  add_executable(shell_bench ${CMAKE_CURRENT_SOURCE_DIR}/shell_bench.cpp)
  target_link_libraries(shell_bench PRIVATE benchmark::benchmark)
  add_dependencies(shell_bench velko_bench_program velko_bench_minimal_program velko_bench_bare_webview)
  target_compile_definitions(shell_bench PRIVATE
    VELKO_BENCH_BARE="$<TARGET_FILE:velko_bench_bare_webview>"
    VELKO_BENCH_PROGRAM="$<TARGET_FILE:velko_bench_program>"
    VELKO_BENCH_MINIMAL="$<TARGET_FILE:velko_bench_minimal_program>")
endif()
