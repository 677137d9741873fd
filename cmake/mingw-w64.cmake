# Cross-builds for 64-bit Windows with Debian's mingw-w64 compilers, POSIX
# threads flavour (std::thread and std::mutex over winpthreads).
#
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DTARNVIK_WIN_DEPS=<prefix> ...
#
# TARNVIK_WIN_DEPS (or the environment variable of that name) is the prefix
# that holds the Windows builds of the libraries: libcurl, utf8proc,
# nlohmann/json and GoogleTest, as tools/windows installs them. Libraries are
# searched there and in the compiler's own tree only, never in the build
# machine's /usr. Everything links statically, so the programs need no DLL
# beyond Windows' own.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TARNVIK_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TARNVIK_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TARNVIK_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TARNVIK_MINGW_TRIPLET}-windres)

if(NOT TARNVIK_WIN_DEPS AND DEFINED ENV{TARNVIK_WIN_DEPS})
  set(TARNVIK_WIN_DEPS "$ENV{TARNVIK_WIN_DEPS}")
endif()
# try_compile projects read this file again; hand them the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TARNVIK_WIN_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${TARNVIK_MINGW_TRIPLET})
if(TARNVIK_WIN_DEPS)
  list(APPEND CMAKE_FIND_ROOT_PATH "${TARNVIK_WIN_DEPS}")
  # pkg-config sees only the Windows libraries' .pc files.
  set(ENV{PKG_CONFIG_LIBDIR} "${TARNVIK_WIN_DEPS}/lib/pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static C and C++ runtimes and winpthreads; no DLL of the compiler ships.
# The linker stamps no time into the program's header, so the same sources
# link to the same bytes.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ -Wl,--no-insert-timestamp")

# Lets ctest and gtest_discover_tests run the test programs through wine.
find_program(TARNVIK_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(TARNVIK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${TARNVIK_WINE}")
endif()
