# Cross build for 64-bit ARM Linux (arm64, aarch64) with Debian's cross
# compiler; the tests run the programs under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The emulator, and the folder that holds the machine's loader and libraries.
set(TERNVALE_QEMU qemu-aarch64)
set(TERNVALE_QEMU_SYSROOT /usr/aarch64-linux-gnu)
# The machine's name in Debian, for the packages.
set(TERNVALE_DEB_ARCH arm64)
