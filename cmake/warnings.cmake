add_library(orvane_options INTERFACE)
target_compile_options(orvane_options INTERFACE -Wall -Wextra -Wno-unused-parameter)
# Lock annotations (base/mutex.h) are checked where the compiler knows them: clang.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  target_compile_options(orvane_options INTERFACE -Wthread-safety -Werror=thread-safety)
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
endif()
