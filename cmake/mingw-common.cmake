# Shared by both MinGW-w64 toolchain files.
set(CMAKE_C_COMPILER ${KALVI_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KALVI_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${KALVI_MINGW_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${KALVI_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# A user copies the programs and nothing else: no MinGW runtime DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Tests run under wine64 on the build machine. Debian keeps its loader out
# of the PATH unless the wine package is installed too.
find_program(KALVI_WINE64 wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(KALVI_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KALVI_WINE64})
endif()
