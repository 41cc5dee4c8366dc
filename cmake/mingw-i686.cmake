# Cross build for 32-bit Windows with the i686 mingw-w64 compiler (posix flavour).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# x87 extended precision changes what a double product truncates to; SSE2
# gives the same results as the x86-64 build.
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")

# Large-address-aware: on 64-bit Windows the programs may use the whole 4 GB
# of a 32-bit address space, not the lower 2 GB alone.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,--large-address-aware")
