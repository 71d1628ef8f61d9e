# What keeps a build from scratch short (scripts/test builds three trees, often with an empty
# compiler cache).
#
# Unity builds: each target's files are compiled in batches of eight, one compiler run per batch,
# so the headers every file includes are read, and their templates instantiated and compiled,
# once per batch instead of once per file. A file whose names clash with another's in a batch
# gets them renamed; a file that cannot share a batch is marked SKIP_UNITY_BUILD_INCLUSION.
# -DORVANE_UNITY_BUILD=OFF compiles file by file (for a tree where one file changes often, and
# to show a file that only compiles with what a neighbour in its batch included);
# -DORVANE_UNITY_BATCH=16 groups the files otherwise, to show names that would clash. Constants
# of a test file carry a name of that file's own (kStartupKey, not kKey), so batches can change.
option(ORVANE_UNITY_BUILD "Compile each target's files in batches (unity build)" ON)
set(ORVANE_UNITY_BATCH 8 CACHE STRING "Files per unity batch")
set(CMAKE_UNITY_BUILD ${ORVANE_UNITY_BUILD})
set(CMAKE_UNITY_BUILD_BATCH_SIZE ${ORVANE_UNITY_BATCH})

# Precompiled headers. nlohmann/json (reached through base/json.h by nearly every file), {fmt} and
# GoogleTest cost 1 to 3 s to parse in each file that includes them, more than most of our own
# files take to compile. They are compiled once per build tree, in the two targets below, and every
# target with the same compiler flags reuses the result (orvane_precompiled_headers).
#
# Boost.Asio and Beast are left out on purpose: only a few files use them (the one file that
# serves HTTP, and test and development code), and the headers of every other file stay free of
# them.
#
# The compiler cache (ccache) only caches a file compiled with a precompiled header when told that
# __DATE__/__TIME__ and macros defined after the header do not matter (nothing here uses either),
# and, with clang, when the header carries no time stamp.
foreach(_lang C CXX)
  if(CMAKE_${_lang}_COMPILER_LAUNCHER MATCHES "ccache$")
    set(CMAKE_${_lang}_COMPILER_LAUNCHER
      env CCACHE_SLOPPINESS=pch_defines,time_macros ${CMAKE_${_lang}_COMPILER_LAUNCHER})
  endif()
endforeach()
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  target_compile_options(orvane_options INTERFACE -Xclang -fno-pch-timestamp)
endif()
set(_orvane_pch_std
  <algorithm> <chrono> <cstdint> <functional> <map> <memory> <optional> <string> <string_view>
  <tuple> <utility> <vector>)
set(_orvane_pch_libraries <nlohmann/json.hpp> <fmt/format.h>)

add_library(orvane_pch STATIC ${CMAKE_CURRENT_LIST_DIR}/precompiled_headers.cpp)
target_link_libraries(orvane_pch PRIVATE orvane_options orvane_deps)
target_precompile_headers(orvane_pch PRIVATE ${_orvane_pch_std} ${_orvane_pch_libraries})

# The client's code with libFuzzer's coverage instrumentation needs headers compiled the same way.
if(ORVANE_FUZZ_COVERAGE)
  add_library(orvane_pch_client STATIC ${CMAKE_CURRENT_LIST_DIR}/precompiled_headers.cpp)
  target_link_libraries(orvane_pch_client PRIVATE orvane_options orvane_deps orvane_fuzz_coverage)
  target_precompile_headers(orvane_pch_client PRIVATE ${_orvane_pch_std} ${_orvane_pch_libraries})
endif()

if(ORVANE_TESTS AND NOT ORVANE_FUZZ)
  add_library(orvane_pch_tests STATIC ${CMAKE_CURRENT_LIST_DIR}/precompiled_headers.cpp)
  target_link_libraries(orvane_pch_tests PRIVATE orvane_options orvane_deps orvane_gtest)
  target_precompile_headers(orvane_pch_tests PRIVATE
    ${_orvane_pch_std} ${_orvane_pch_libraries} <gtest/gtest.h> <gmock/gmock.h>)
endif()

# orvane_precompiled_headers(<target> [TESTS | CLIENT]): <target> reuses the precompiled headers
# (those with GoogleTest for TESTS; for CLIENT, the client's code, which links
# orvane_fuzz_coverage, those compiled with the same instrumentation). The target must compile with
# the flags of orvane_options and orvane_deps and no others that change the language; its own
# include folders and macros that the headers do not use are fine.
function(orvane_precompiled_headers target)
  cmake_parse_arguments(PARSE_ARGV 1 _pch "TESTS;CLIENT" "" "")
  if(_pch_TESTS)
    target_precompile_headers(${target} REUSE_FROM orvane_pch_tests)
  elseif(_pch_CLIENT AND TARGET orvane_pch_client)
    target_precompile_headers(${target} REUSE_FROM orvane_pch_client)
  else()
    target_precompile_headers(${target} REUSE_FROM orvane_pch)
  endif()
endfunction()

# Test code in an optimised build (the windows preset) is compiled at -O1: a third faster to
# compile than -O3, and the tests spend their time waiting, not computing. The client's own code
# keeps the build type's flags, so the tests exercise it as it ships. orvane_test_code(<target>...)
# marks test-only targets; everything that links orvane_gtest is marked through it.
set(_orvane_test_optimisation $<$<NOT:$<CONFIG:Debug>>:-O1>)
function(orvane_test_code)
  foreach(_target ${ARGN})
    get_target_property(_type ${_target} TYPE)
    if(_type STREQUAL "INTERFACE_LIBRARY")
      target_compile_options(${_target} INTERFACE ${_orvane_test_optimisation})
    else()
      target_compile_options(${_target} PRIVATE ${_orvane_test_optimisation})
    endif()
  endforeach()
endfunction()
if(TARGET orvane_gtest)
  orvane_test_code(orvane_gtest)
  foreach(_target gtest gmock gtest_main)
    if(TARGET ${_target})
      orvane_test_code(${_target})
    endif()
  endforeach()
endif()
