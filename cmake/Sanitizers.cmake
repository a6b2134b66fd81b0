# Sanitizer and fuzzing builds. Both go in a build folder of their own; the normal build stays GCC
# without instrumentation.
#
#   VELKO_SANITIZE  AddressSanitizer + UndefinedBehaviorSanitizer on every target; any finding aborts.
#   VELKO_FUZZ      the libFuzzer targets in tests/fuzz (clang only, implies VELKO_SANITIZE); the
#                   libraries get libFuzzer's coverage instrumentation so the tests of the same build
#                   still link and run.
option(VELKO_SANITIZE "Build everything with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(VELKO_FUZZ "Build the libFuzzer targets (clang only; implies VELKO_SANITIZE)" OFF)

if(VELKO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR NOT CMAKE_C_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VELKO_FUZZ needs clang: configure with CC=clang CXX=clang++")
  endif()
  set(VELKO_SANITIZE ON CACHE BOOL "" FORCE)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(VELKO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()
