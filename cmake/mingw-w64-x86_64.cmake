# Cross build for Windows x86-64 with Debian's mingw-w64 (the posix thread variant:
# the win32 one has no std::mutex). The libraries built by scripts/windows-deps.sh sit
# in ZELVO_WINDOWS_DEPS (default build/windows-deps).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ZELVO_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZELVO_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZELVO_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${ZELVO_MINGW}-windres)
set(CMAKE_AR ${ZELVO_MINGW}-gcc-ar-posix)
set(CMAKE_RANLIB ${ZELVO_MINGW}-gcc-ranlib-posix)

if(NOT ZELVO_WINDOWS_DEPS)
  get_filename_component(ZELVO_WINDOWS_DEPS "${CMAKE_CURRENT_LIST_DIR}/../build/windows-deps" ABSOLUTE)
endif()
set(ZELVO_WINDOWS_DEPS "${ZELVO_WINDOWS_DEPS}" CACHE PATH "Windows libraries (scripts/windows-deps.sh)")
# Passed on to try_compile projects.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZELVO_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${ZELVO_MINGW} ${ZELVO_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
