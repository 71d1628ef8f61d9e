# Every dependency comes from a Debian package (see scripts/deps). Native builds use the packages'
# CMake files; the MinGW build sees only the header-only libraries, through a folder of symlinks
# so that no glibc header can shadow a Windows one.
find_package(Threads REQUIRED)

add_library(orvane_deps INTERFACE)
if(WIN32)
  set(_mingw_includes ${CMAKE_BINARY_DIR}/mingw-include)
  file(MAKE_DIRECTORY ${_mingw_includes})
  foreach(_dir boost nlohmann fmt)
    if(NOT EXISTS ${_mingw_includes}/${_dir})
      file(CREATE_LINK /usr/include/${_dir} ${_mingw_includes}/${_dir} SYMBOLIC)
    endif()
  endforeach()
  target_include_directories(orvane_deps SYSTEM INTERFACE ${_mingw_includes})
  target_compile_definitions(orvane_deps INTERFACE FMT_HEADER_ONLY BOOST_ALL_NO_LIB)
  target_link_libraries(orvane_deps INTERFACE ws2_32 mswsock Threads::Threads)
else()
  find_package(Boost 1.81 REQUIRED)
  find_package(nlohmann_json 3.11 REQUIRED)
  find_package(fmt REQUIRED)
  target_link_libraries(orvane_deps INTERFACE
    Boost::headers nlohmann_json::nlohmann_json fmt::fmt-header-only Threads::Threads)
  # libcrypto (libssl-dev): engine signatures, verified by the client's POSIX half and made by the
  # development gateway. Windows uses CNG (bcrypt) instead.
  find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
endif()

# Windows: links `target` to system DLLs that are loaded at their first call instead of with the
# program (MSVC's /DELAYLOAD). Under Wine every DLL a program imports, with the DLLs it imports in
# turn, is loaded and initialised before main(): the client's window needs none of WinHTTP, crypt32
# and shell32 before its first frame. The delay-import library is made at configure time from the
# MinGW import library by binutils' dlltool.
function(orvane_delay_load target scope)
  find_program(ORVANE_DLLTOOL NAMES x86_64-w64-mingw32-dlltool REQUIRED)
  find_program(ORVANE_MINGW_NM NAMES x86_64-w64-mingw32-nm REQUIRED)
  set(_dir ${CMAKE_BINARY_DIR}/delay-load)
  file(MAKE_DIRECTORY ${_dir})
  foreach(_name IN LISTS ARGN)
    set(_lib ${_dir}/lib${_name}_delay.a)
    find_library(_implib_${_name} NAMES lib${_name}.a REQUIRED NO_CACHE)
    if(NOT EXISTS ${_lib} OR ${_implib_${_name}} IS_NEWER_THAN ${_lib})
      execute_process(COMMAND ${ORVANE_DLLTOOL} --identify ${_implib_${_name}}
        OUTPUT_VARIABLE _dll OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
      execute_process(COMMAND ${ORVANE_MINGW_NM} --defined-only ${_implib_${_name}}
        OUTPUT_VARIABLE _symbols COMMAND_ERROR_IS_FATAL ANY)
      string(REGEX MATCHALL "__imp_[A-Za-z0-9_@?$]+" _imports "${_symbols}")
      list(TRANSFORM _imports REPLACE "^__imp_" "")
      list(REMOVE_DUPLICATES _imports)
      list(JOIN _imports "\n" _exports)
      file(WRITE ${_dir}/${_name}.def "LIBRARY ${_dll}\nEXPORTS\n${_exports}\n")
      execute_process(COMMAND ${ORVANE_DLLTOOL} --input-def ${_dir}/${_name}.def
        --dllname ${_dll} --output-delaylib ${_lib} COMMAND_ERROR_IS_FATAL ANY)
    endif()
    target_link_libraries(${target} ${scope} ${_lib})
  endforeach()
  # __delayLoadHelper2, which loads a DLL and binds the called function at its first call.
  target_link_libraries(${target} ${scope} delayimp)
endfunction()

if(ORVANE_TESTS AND NOT ORVANE_FUZZ)
  if(WIN32)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
    add_library(orvane_gtest INTERFACE)
    target_link_libraries(orvane_gtest INTERFACE gtest gmock)
    add_library(orvane_gtest_main INTERFACE)
    target_link_libraries(orvane_gtest_main INTERFACE gtest_main)
  else()
    find_package(GTest REQUIRED)
    add_library(orvane_gtest INTERFACE)
    target_link_libraries(orvane_gtest INTERFACE GTest::gtest GTest::gmock)
    add_library(orvane_gtest_main INTERFACE)
    target_link_libraries(orvane_gtest_main INTERFACE GTest::gtest_main)
  endif()
  # Tests set up and read the guarded fields of what they test directly, without its locks: the
  # lock annotations are checked in the client's code, not in the tests'.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_options(orvane_gtest INTERFACE -Wno-thread-safety -Wno-thread-safety-beta)
  endif()
  include(GoogleTest)
endif()

# Registers a GoogleTest binary with ctest. Natively every test is its own ctest entry; under
# Wine each process start costs a second or more, so the binary runs as a few shards instead,
# in a private prefix inside the build tree:
#   orvane_add_gtest(<target> [SHARDS <n>] [ALONE <test>...])
# SHARDS (default 2) shards run side by side; each test named after ALONE (Suite.Name) runs as
# an entry of its own, beside the shards, so that a test that waits long does not hold one shard
# up. The shards' entries are <target>_shard<i>; the test names are kept in
# <target>_WINE_ENTRIES for setting their properties.
function(orvane_add_gtest target)
  cmake_parse_arguments(PARSE_ARGV 1 _gt "" "SHARDS" "ALONE")
  if(WIN32)
    set(_prefix ${CMAKE_BINARY_DIR}/wineprefix)
    set(_env "WINEPREFIX=${_prefix};WINEDEBUG=-all")
    # One entry creates the prefix before every binary's tests (`if(TEST)` sees only the folder
    # at hand, the property the whole project).
    get_property(_prefix_entry GLOBAL PROPERTY orvane_wine_prefix_entry)
    if(NOT _prefix_entry)
      add_test(NAME wine_prefix COMMAND /usr/lib/wine/wine64 cmd /c exit)
      set_tests_properties(wine_prefix PROPERTIES ENVIRONMENT "${_env}" FIXTURES_SETUP wine)
      # ... and one ends every process of it once the entries that need it are done.
      add_test(NAME wine_prefix_stop COMMAND bash -c "source \"$0\" && wine_stop \"$1\""
        ${PROJECT_SOURCE_DIR}/scripts/lib/wine.sh ${_prefix})
      set_tests_properties(wine_prefix_stop PROPERTIES FIXTURES_CLEANUP wine)
      set_property(GLOBAL PROPERTY orvane_wine_prefix_entry ON)
    endif()
    if(NOT _gt_SHARDS)
      set(_gt_SHARDS 2)
    endif()
    set(_entries "")
    set(_shard_filter "")
    if(_gt_ALONE)
      list(JOIN _gt_ALONE ":" _alone)
      set(_shard_filter ";GTEST_FILTER=-${_alone}")
    endif()
    math(EXPR _last "${_gt_SHARDS} - 1")
    foreach(_i RANGE ${_last})
      add_test(NAME ${target}_shard${_i} COMMAND ${target})
      set_tests_properties(${target}_shard${_i} PROPERTIES
        ENVIRONMENT "${_env};GTEST_TOTAL_SHARDS=${_gt_SHARDS};GTEST_SHARD_INDEX=${_i}${_shard_filter}"
        FIXTURES_REQUIRED wine)
      list(APPEND _entries ${target}_shard${_i})
    endforeach()
    foreach(_test ${_gt_ALONE})
      add_test(NAME ${target}_${_test} COMMAND ${target})
      set_tests_properties(${target}_${_test} PROPERTIES
        ENVIRONMENT "${_env};GTEST_FILTER=${_test}" FIXTURES_REQUIRED wine)
      list(APPEND _entries ${target}_${_test})
    endforeach()
    set(${target}_WINE_ENTRIES ${_entries} PARENT_SCOPE)
  else()
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30)
  endif()
endfunction()
