# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (the posix thread model, which
# std::thread and std::mutex need). Use with scripts/build-windows, or:
#   cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ECUPROG_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ECUPROG_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ECUPROG_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ECUPROG_MINGW_TRIPLE}-windres)

# Libraries and headers come from the MinGW sysroot only; programs run on the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${ECUPROG_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
