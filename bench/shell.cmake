# Start-up and memory of the desktop program against a bare WebKitGTK window (run under xvfb-run),
# and its processor use per screen (velko_idle_bench starts its own display).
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
  # The bare window doing the live loop's round trip: what WebKit alone costs at that rate.
  add_executable(velko_bench_round_trip_bare ${CMAKE_CURRENT_SOURCE_DIR}/round_trip_bare.cpp)
  target_link_libraries(velko_bench_round_trip_bare PRIVATE PkgConfig::WEBKIT PkgConfig::GTK3)

  # velko_add_desktop_bench(<target> <source> PROGRAMS <NAME> <program target>...): each program's
  # path in a VELKO_BENCH_<NAME> definition.
  function(velko_add_desktop_bench target source)
    add_executable(${target} ${CMAKE_CURRENT_SOURCE_DIR}/${source})
    target_link_libraries(${target} PRIVATE benchmark::benchmark velko_test_support)
    cmake_parse_arguments(arg "" "" "PROGRAMS" ${ARGN})
    while(arg_PROGRAMS)
      list(POP_FRONT arg_PROGRAMS name program)
      add_dependencies(${target} ${program})
      target_compile_definitions(${target} PRIVATE VELKO_BENCH_${name}="$<TARGET_FILE:${program}>")
    endwhile()
  endfunction()

  velko_add_desktop_bench(shell_bench shell_bench.cpp PROGRAMS
    BARE velko_bench_bare_webview PROGRAM velko_bench_program MINIMAL velko_bench_minimal_program)
  # Processor use per screen and of the live loop, with the simulated handbrake.
  if(TARGET velko_test_hidapi_sim)
    velko_add_desktop_bench(velko_idle_bench idle_bench.cpp PROGRAMS
      BARE velko_bench_bare_webview ROUND_TRIP velko_bench_round_trip_bare PROGRAM velko_bench_program
      HIDAPI_SIM velko_test_hidapi_sim)
    # What the windows repaint, as X is told of it (bench/screen_damage.h).
    pkg_check_modules(XDAMAGE REQUIRED IMPORTED_TARGET xdamage)
    target_sources(velko_idle_bench PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/screen_damage.cpp)
    target_link_libraries(velko_idle_bench PRIVATE PkgConfig::XDAMAGE PkgConfig::X11)
    # Memory over a long run with the lever sweeping, screen by screen.
    velko_add_desktop_bench(velko_soak_bench soak_bench.cpp PROGRAMS
      PROGRAM velko_bench_program HIDAPI_SIM velko_test_hidapi_sim)
    target_compile_definitions(velko_soak_bench PRIVATE VELKO_SOAK_ACTIONS="${PROJECT_SOURCE_DIR}/tests/e2e/soak_actions.tsv")
  endif()
endif()
