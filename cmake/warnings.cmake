add_library(orvane_options INTERFACE)
target_compile_options(orvane_options INTERFACE -Wall -Wextra -Wno-unused-parameter)
# GCC 12's bounds warnings misfire on std::string and std::optional<std::string> once optimised
# code is inlined across a unity batch (GCC bugs 105329 and 105651); clang and the Debug builds
# keep them.
target_compile_options(orvane_options INTERFACE
  "$<$<AND:$<CXX_COMPILER_ID:GNU>,$<NOT:$<CONFIG:Debug>>>:-Wno-array-bounds;-Wno-restrict;-Wno-stringop-overflow;-Wno-stringop-overread>")
# Lock annotations (base/mutex.h) are checked where the compiler knows them: clang. clang 14
# checks the nesting order (ACQUIRED_BEFORE) only with -Wthread-safety-beta; the check
# lock_order_checked (tests/compile_fail/) proves that a reversed order fails the build.
set(ORVANE_LOCK_FLAGS -Wthread-safety -Wthread-safety-beta -Werror=thread-safety)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  target_compile_options(orvane_options INTERFACE ${ORVANE_LOCK_FLAGS})
endif()
if(WIN32)
  target_compile_definitions(orvane_options INTERFACE
    NOMINMAX WIN32_LEAN_AND_MEAN UNICODE _UNICODE _WIN32_WINNT=0x0A00 __USE_MINGW_ANSI_STDIO=1)
  target_link_options(orvane_options INTERFACE -static -static-libgcc -static-libstdc++)
endif()
if(ORVANE_SANITIZE)
  target_compile_options(orvane_options INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(orvane_options INTERFACE -fsanitize=address,undefined)
  # Executables without position independence: the sanitizers' metadata gives a PIE test binary
  # some 850,000 relocations to apply at every start, 0.1 s each time, and the native tests start
  # one process per test.
  target_link_options(orvane_options INTERFACE -no-pie)
  # clang 14 cannot emit the check of calls through function pointers for coroutines ("Cannot
  # represent a difference across sections"); the tests' and tools' relays are coroutines.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_options(orvane_options INTERFACE -fno-sanitize=function)
  endif()
endif()
# libFuzzer's coverage instrumentation for the client's code (the layer libraries and tunnel) in
# the clang sanitizer build, which also builds the fuzz targets. Tests and tools go without it
# (clang 14 fails on some of their coroutines with it).
set(ORVANE_FUZZ_COVERAGE OFF)
if(ORVANE_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(ORVANE_FUZZ_COVERAGE ON)
endif()
add_library(orvane_fuzz_coverage INTERFACE)
if(ORVANE_FUZZ_COVERAGE)
  target_compile_options(orvane_fuzz_coverage INTERFACE -fsanitize=fuzzer-no-link)
endif()
