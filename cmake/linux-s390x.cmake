# Cross build for big-endian 64-bit IBM Z Linux (s390x) with Debian's cross
# compiler; the tests run the programs under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)

set(CMAKE_C_COMPILER s390x-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER s390x-linux-gnu-g++)

set(CMAKE_FIND_ROOT_PATH /usr/s390x-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The emulator, and the folder that holds the machine's loader and libraries.
set(TERNVALE_QEMU qemu-s390x)
set(TERNVALE_QEMU_SYSROOT /usr/s390x-linux-gnu)
# The machine's name in Debian, for the packages.
set(TERNVALE_DEB_ARCH s390x)
