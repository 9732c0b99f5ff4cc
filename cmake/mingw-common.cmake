# Shared by both MinGW-w64 toolchain files.
set(CMAKE_C_COMPILER ${KALVI_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KALVI_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${KALVI_MINGW_PREFIX}-windres)
# The packages strip their programs with the cross tools: the build
# machine's strip does not know every Windows file.
set(CMAKE_STRIP /usr/bin/${KALVI_MINGW_PREFIX}-strip)
set(CMAKE_OBJDUMP /usr/bin/${KALVI_MINGW_PREFIX}-objdump)
set(CMAKE_FIND_ROOT_PATH /usr/${KALVI_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# A user copies the programs and nothing else: no MinGW runtime DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Tests run under Wine on the build machine: wine64 for the 64-bit
# edition, the 32-bit loader of wine32:i386 for the 32-bit one. Debian
# keeps both out of the PATH unless the wine package is installed too.
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
  set(KALVI_WINE_LOADER_NAME wine64)
else()
  set(KALVI_WINE_LOADER_NAME wine)
endif()
find_program(KALVI_WINE_LOADER_${KALVI_WINE_LOADER_NAME} ${KALVI_WINE_LOADER_NAME} PATHS /usr/lib/wine
             NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(KALVI_WINE_LOADER_${KALVI_WINE_LOADER_NAME})
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KALVI_WINE_LOADER_${KALVI_WINE_LOADER_NAME}})
endif()
