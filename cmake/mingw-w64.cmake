# Cross build for 64-bit Windows with Debian's mingw-w64. The -posix compilers
# have std::thread and std::mutex (the win32-thread ones do not).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(_zelvo_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_zelvo_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_zelvo_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_zelvo_mingw}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${_zelvo_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The C++ runtime, libgcc and winpthread linked in, so that the DLL and the
# programs need the system's DLLs only.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
# Test programs run under wine, each in a prefix of its own.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh)
