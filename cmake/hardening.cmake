# Builds every target with the protections that Debian gives its own
# packages (dpkg-buildflags with DEB_BUILD_MAINT_OPTIONS=hardening=+all),
# when TARNVIK_HARDEN is on; the presets of the programs that ship turn it
# on. On Linux:
#
#   -fstack-protector-strong        a canary in every function with a local
#                                   array or an address-taken local
#   -fstack-clash-protection        large stack frames are touched page by page
#   -D_FORTIFY_SOURCE=2             glibc's checked string and memory calls
#                                   (the *_chk functions); needs optimisation,
#                                   so a Debug build goes without
#   -Wformat -Werror=format-security  no printf format from a variable
#   -fPIE, -pie                     a position-independent program, loaded at
#                                   a random address
#   -Wl,-z,relro -Wl,-z,now         all relocations resolved at start, then
#                                   made read-only (full RELRO)
#   -fcf-protection (x86-64), -mbranch-protection=standard (64-bit ARM)
#                                   branch-target marks for the processor's
#                                   control-flow checks
#
# Debian 12's dpkg (1.21) names all but the last two and the stack-clash
# flag, which later dpkg releases add for these architectures. The
# control-flow marks take effect only once every object in a program has
# them; Debian 12's startup files (Scrt1.o, crti.o) do not, so today they
# mark tarnvik's own code alone. Debian's g++
# makes position-independent programs by itself; asking for them here keeps
# that true with any compiler. Configuring fails when the compiler cannot
# link such a program.
#
# Windows (mingw-w64): the stack protector and _FORTIFY_SOURCE as on Linux,
# their run-time checks taken from GCC's libssp, which the static link puts
# into the program (the driver adds it when linking with the protector's
# flag, so no DLL ships); and the program's flags for the Windows loader:
# a random load address (--dynamicbase) anywhere in the 64-bit space
# (--high-entropy-va), and data pages that cannot run (--nxcompat). The
# linker sets the three by default today; naming them keeps them set. RELRO
# and immediate binding are ELF's and have no counterpart; the stack-clash
# flag is not needed (Windows programs already touch every page of a large
# frame, through ___chkstk_ms), and -fcf-protection is left out: its marks
# serve Linux's control-flow checks, not Windows'.

option(TARNVIK_HARDEN "Build with the protections of Debian's hardened packages" OFF)

if(TARNVIK_HARDEN)
  if(WIN32)
    add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security
                        "$<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>")
    add_link_options(-fstack-protector-strong
                     -Wl,--dynamicbase -Wl,--high-entropy-va -Wl,--nxcompat)
  else()
    include(CheckPIESupported)
    check_pie_supported(OUTPUT_VARIABLE tarnvik_pie_output LANGUAGES CXX)
    if(NOT CMAKE_CXX_LINK_PIE_SUPPORTED)
      message(FATAL_ERROR "TARNVIK_HARDEN: ${CMAKE_CXX_COMPILER} cannot link "
                          "position-independent programs: ${tarnvik_pie_output}")
    endif()
    set(CMAKE_POSITION_INDEPENDENT_CODE ON)

    add_compile_options(-fstack-protector-strong -fstack-clash-protection
                        -Wformat -Werror=format-security)
    # The compiler may define _FORTIFY_SOURCE by itself (some distributions'
    # g++ do); undefining it first avoids a redefinition warning.
    add_compile_options("$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
    if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
      add_compile_options(-fcf-protection)
    elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
      add_compile_options(-mbranch-protection=standard)
    endif()
    add_link_options(-Wl,-z,relro -Wl,-z,now)
  endif()
endif()
