# Cross build for Windows with mingw-w64 (posix thread model, so std::thread and std::mutex exist).
# QUORVEL_WINDOWS_ARCH picks the architecture: x64 (the default) or x86, for the 32-bit hosts that cannot
# load a 64-bit in-process server.
set(QUORVEL_WINDOWS_ARCH x64 CACHE STRING "Windows architecture of the cross build: x64 or x86")
set_property(CACHE QUORVEL_WINDOWS_ARCH PROPERTY STRINGS x64 x86)
# CMake's own compiler checks read this file again in projects of their own: they must see the same choice.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUORVEL_WINDOWS_ARCH)
if(QUORVEL_WINDOWS_ARCH STREQUAL "x64")
  set(CMAKE_SYSTEM_PROCESSOR x86_64)
  set(MINGW_PREFIX x86_64-w64-mingw32)
elseif(QUORVEL_WINDOWS_ARCH STREQUAL "x86")
  set(CMAKE_SYSTEM_PROCESSOR x86)
  set(MINGW_PREFIX i686-w64-mingw32)
  # Floating point in SSE2 registers, as on x64: every double is rounded to double at every step, so
  # both widths and every thread compute the same times (x87 registers keep 64 bits or 53 by the
  # thread's control word). The stack is realigned where SSE data needs it, since Windows and its
  # callers keep only 4 bytes of alignment on 32-bit threads.
  set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse -mstackrealign")
  set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse -mstackrealign")
else()
  message(FATAL_ERROR "QUORVEL_WINDOWS_ARCH must be x64 or x86, not ${QUORVEL_WINDOWS_ARCH}")
endif()
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# A static runtime: regsvr32 and hosts must be able to load the module without the compiler's DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
# ctest runs the Windows programs through Wine (wine-run.sh), in the prefix that scripts/wine-tests.sh
# prepares for the build's architecture.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh)
