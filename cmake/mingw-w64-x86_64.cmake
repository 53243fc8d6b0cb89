# Cross build for 64-bit Windows with Debian's mingw-w64, POSIX thread model (std::thread,
# std::mutex), linked statically so that the programs need no runtime DLLs beside them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# TARNWICK_WIN_DEPS: the prefix where scripts/build-windows.sh installs the libraries it
# builds for Windows (RE2, GoogleTest, the unpacker's image libraries) and the headers it fetches.
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
if(TARNWICK_WIN_DEPS)
  list(APPEND CMAKE_FIND_ROOT_PATH ${TARNWICK_WIN_DEPS})
  list(APPEND CMAKE_PREFIX_PATH ${TARNWICK_WIN_DEPS})
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TARNWICK_WIN_DEPS)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# ... and libraries found by find_library or pkg-config are the static archives too.
set(CMAKE_USER_MAKE_RULES_OVERRIDE ${CMAKE_CURRENT_LIST_DIR}/mingw-w64-static.cmake)

# Test programs (and gtest's test discovery) run under Wine.
find_program(TARNWICK_WINE wine)
if(TARNWICK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TARNWICK_WINE})
endif()
