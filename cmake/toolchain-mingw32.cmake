# Cross-building the 32-bit Windows edition with Debian's MinGW-w64. The
# -posix compilers: the default win32 thread model has no std::mutex in
# GCC 12.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(KALVI_MINGW_PREFIX i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
# Doubles in SSE2 registers, as in the 64-bit edition, not in the x87 unit's
# 80-bit ones: a value just below a whole number then truncates the same
# way in both editions (the progress bar's width, the scaled layout), so
# both paint the same pictures. Every Windows the manifest names runs on
# processors with SSE2.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
