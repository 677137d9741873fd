# Cross-builds for Linux on ARM with Debian's cross compilers and the
# multiarch libraries of the target architecture:
#
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/linux-arm.cmake -DTARNVIK_DEBIAN_ARCH=arm64 ...
#
# TARNVIK_DEBIAN_ARCH (or the environment variable of that name) is Debian's
# name of the target: arm64 (64-bit ARMv8) or armhf (32-bit ARMv7,
# hard-float). Its libraries are the :arm64 or :armhf packages, installed
# beside the build machine's own in /usr/lib/<triplet>; the headers that
# differ per architecture are in /usr/include/<triplet>, where the cross
# compiler looks by itself. The build machine's libraries are never searched.
# The Debian package gets the target's architecture.

if(NOT TARNVIK_DEBIAN_ARCH AND DEFINED ENV{TARNVIK_DEBIAN_ARCH})
  set(TARNVIK_DEBIAN_ARCH "$ENV{TARNVIK_DEBIAN_ARCH}")
endif()
# try_compile projects read this file again; hand them the architecture too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TARNVIK_DEBIAN_ARCH)

if(TARNVIK_DEBIAN_ARCH STREQUAL "arm64")
  set(CMAKE_SYSTEM_PROCESSOR aarch64)
  set(TARNVIK_TRIPLET aarch64-linux-gnu)
  set(TARNVIK_QEMU qemu-aarch64-static)
elseif(TARNVIK_DEBIAN_ARCH STREQUAL "armhf")
  set(CMAKE_SYSTEM_PROCESSOR arm)
  set(TARNVIK_TRIPLET arm-linux-gnueabihf)
  set(TARNVIK_QEMU qemu-arm-static)
  # g++ notes, at every std::map iterator passed by value, that GCC 7.1
  # changed how such arguments are passed on 32-bit ARM; it matters only
  # when linking with code built by an older GCC, which nothing here is.
  set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)
else()
  message(FATAL_ERROR "TARNVIK_DEBIAN_ARCH must be arm64 or armhf, not '${TARNVIK_DEBIAN_ARCH}'")
endif()

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_LIBRARY_ARCHITECTURE ${TARNVIK_TRIPLET})
set(CMAKE_C_COMPILER ${TARNVIK_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${TARNVIK_TRIPLET}-g++)

# Packages and libraries are found in /usr/lib/<triplet> (CMake adds the
# library architecture to each prefix); the build machine's triplet
# directory is ignored so that nothing of the wrong architecture is linked.
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu)
# pkg-config sees only the target's .pc files and the architecture-free ones.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${TARNVIK_TRIPLET}/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Lets ctest and gtest_discover_tests run the test programs through the
# emulator, named explicitly because the kernel is not set up to start
# foreign programs by itself. The emulated loader finds the target's
# libraries in the multiarch directories, so no prefix (-L) is needed.
find_program(TARNVIK_EMULATOR NAMES ${TARNVIK_QEMU})
if(TARNVIK_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${TARNVIK_EMULATOR}")
endif()
