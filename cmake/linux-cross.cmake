# Cross-builds for Linux on another processor with Debian's cross compilers
# and the target architecture's libraries:
#
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/linux-cross.cmake -DTARNVIK_DEBIAN_ARCH=arm64 ...
#
# TARNVIK_DEBIAN_ARCH (or the environment variable of that name) is Debian's
# name of the target: arm64 (64-bit ARMv8), armhf (32-bit ARMv7,
# hard-float), armel (32-bit ARMv5TE, soft-float, which runs on the ARMv6
# of the Raspberry Pi 1 and Zero), i386 (32-bit x86), ppc64el (64-bit
# POWER8 and later, little-endian), s390x (IBM Z) or riscv64 (64-bit
# RISC-V, from Debian 13). Its libraries are the :ARCH packages, installed
# beside the build machine's own in /usr/lib/<triplet>, or unpacked (below);
# the headers that differ per architecture are in /usr/include/<triplet>,
# where the cross compiler looks by itself. The
# build machine's libraries are never searched. The Debian package gets the
# target's architecture.
#
# TARNVIK_CROSS_ROOT (or the environment variable of that name), when set,
# names a directory into which the target's library packages were unpacked
# rather than installed (tools/cross does so for every architecture, as
# Debian cannot always install them beside the build machine's own).
# Libraries, headers and pkg-config files are then found there,
# the C library and the C++ library still come from the cross compiler's
# own, and the emulator takes the target's loader and libraries from that
# directory.

if(NOT TARNVIK_DEBIAN_ARCH AND DEFINED ENV{TARNVIK_DEBIAN_ARCH})
  set(TARNVIK_DEBIAN_ARCH "$ENV{TARNVIK_DEBIAN_ARCH}")
endif()
# try_compile projects read this file again; hand them the architecture too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TARNVIK_DEBIAN_ARCH)

# The target's triplet, tool prefix, processor and emulator come from the
# table of platforms that the tools share.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../tools/lib/platforms.tsv TARNVIK_PLATFORM
     REGEX "^${TARNVIK_DEBIAN_ARCH}\t")
if(NOT TARNVIK_DEBIAN_ARCH OR TARNVIK_DEBIAN_ARCH STREQUAL "amd64" OR NOT TARNVIK_PLATFORM)
  message(FATAL_ERROR "TARNVIK_DEBIAN_ARCH must be arm64, armhf, armel, i386, ppc64el, s390x or riscv64, "
                      "not '${TARNVIK_DEBIAN_ARCH}'")
endif()
string(REPLACE "\t" ";" TARNVIK_PLATFORM "${TARNVIK_PLATFORM}")
list(GET TARNVIK_PLATFORM 1 TARNVIK_TRIPLET)
list(GET TARNVIK_PLATFORM 2 TARNVIK_TOOL_PREFIX)
list(GET TARNVIK_PLATFORM 3 CMAKE_SYSTEM_PROCESSOR)
list(GET TARNVIK_PLATFORM 5 TARNVIK_QEMU)
list(GET TARNVIK_PLATFORM 6 TARNVIK_QEMU_CPU)
if(TARNVIK_TOOL_PREFIX STREQUAL "-")
  set(TARNVIK_TOOL_PREFIX ${TARNVIK_TRIPLET})
endif()
set(TARNVIK_QEMU_ARGS)
if(NOT TARNVIK_QEMU_CPU STREQUAL "-")
  set(TARNVIK_QEMU_ARGS -cpu ${TARNVIK_QEMU_CPU})
endif()

if(TARNVIK_DEBIAN_ARCH MATCHES "^arm(hf|el)$")
  # g++ notes, at every std::map iterator passed by value, that GCC 7.1
  # changed how such arguments are passed on 32-bit ARM; it matters only
  # when linking with code built by an older GCC, which nothing here is.
  set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)
endif()
if(TARNVIK_DEBIAN_ARCH STREQUAL "armel")
  # ARMv5 has no 64-bit atomic instructions: g++ calls libatomic for them
  # (the tests' virtual clock uses some). A program that needs none does
  # not load it.
  set(CMAKE_CXX_STANDARD_LIBRARIES_INIT "-Wl,--push-state,--as-needed -latomic -Wl,--pop-state")
endif()

if(NOT TARNVIK_CROSS_ROOT AND DEFINED ENV{TARNVIK_CROSS_ROOT})
  set(TARNVIK_CROSS_ROOT "$ENV{TARNVIK_CROSS_ROOT}")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TARNVIK_CROSS_ROOT)

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_LIBRARY_ARCHITECTURE ${TARNVIK_TRIPLET})
set(CMAKE_C_COMPILER ${TARNVIK_TOOL_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${TARNVIK_TOOL_PREFIX}-g++)

# Packages and libraries are found in /usr/lib/<triplet> (CMake adds the
# library architecture to each prefix); the build machine's triplet
# directory is ignored so that nothing of the wrong architecture is linked.
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu)
# pkg-config sees only the target's .pc files and the architecture-free ones.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${TARNVIK_TRIPLET}/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

if(TARNVIK_CROSS_ROOT)
  # Packages are looked for in the unpacked tree first, then in the build
  # machine's (for architecture-free ones such as nlohmann-json). The linker
  # follows the libraries' own needs (libcurl's TLS and the rest) there.
  list(PREPEND CMAKE_FIND_ROOT_PATH "${TARNVIK_CROSS_ROOT}")
  list(APPEND CMAKE_FIND_ROOT_PATH /)
  # Programs, pkg-config among them, are the build machine's: the tree holds
  # the target's copies of some (Debian 13's libcurl development files bring
  # pkgconf), which cannot run here.
  set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
  set(ENV{PKG_CONFIG_LIBDIR}
      "${TARNVIK_CROSS_ROOT}/usr/lib/${TARNVIK_TRIPLET}/pkgconfig:${TARNVIK_CROSS_ROOT}/usr/share/pkgconfig")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "${TARNVIK_CROSS_ROOT}")
  string(CONCAT TARNVIK_RPATH_LINK "-Wl,-rpath-link,"
         "${TARNVIK_CROSS_ROOT}/usr/lib/${TARNVIK_TRIPLET}:${TARNVIK_CROSS_ROOT}/lib/${TARNVIK_TRIPLET}")
  set(CMAKE_EXE_LINKER_FLAGS_INIT "${TARNVIK_RPATH_LINK}")
  set(CMAKE_SHARED_LINKER_FLAGS_INIT "${TARNVIK_RPATH_LINK}")
  list(APPEND TARNVIK_QEMU_ARGS -L "${TARNVIK_CROSS_ROOT}")
  # The emulator's -L lets the loader find the libraries in the tree by
  # their usual paths, so the programs carry no run path into it: the built
  # program is the packaged one, and it names no directory of this machine.
  set(CMAKE_SKIP_BUILD_RPATH ON)
endif()

# Lets ctest and gtest_discover_tests run the test programs through the
# emulator, named explicitly because the kernel is not set up to start
# foreign programs by itself. The emulated loader finds the target's
# libraries in the multiarch directories, so no prefix (-L) is needed but
# for an unpacked tree.
find_program(TARNVIK_EMULATOR NAMES ${TARNVIK_QEMU})
if(TARNVIK_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${TARNVIK_EMULATOR};${TARNVIK_QEMU_ARGS}")
endif()
