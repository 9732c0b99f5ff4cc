# Cross-building the 32-bit Windows edition with Debian's MinGW-w64. The
# -posix compilers: the default win32 thread model has no std::mutex in
# GCC 12.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(KALVI_MINGW_PREFIX i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
