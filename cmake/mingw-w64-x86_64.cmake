# Cross build for 64-bit Windows with MinGW-w64 (Debian's posix thread model,
# which std::thread needs). Use with -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(PACOTIM_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${PACOTIM_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PACOTIM_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${PACOTIM_MINGW}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${PACOTIM_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One executable that needs no DLL beyond the system's: the C++ runtime,
# libgcc, winpthread and zlib are linked in.
set(ZLIB_USE_STATIC_LIBS ON)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# ISA-L has no MinGW package: read with zlib's inflate, with the same results.
set(PACOTIM_ISAL OFF CACHE STRING "Inflate archives with ISA-L: AUTO (where found), ON (required) or OFF")

# ctest runs the Windows executables under Wine.
find_program(PACOTIM_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(NOT PACOTIM_WINE)
  find_program(PACOTIM_WINE NAMES wine64 wine)
endif()
if(PACOTIM_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PACOTIM_WINE})
endif()
