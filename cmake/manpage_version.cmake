# Writes the manual page OUT: the page IN with the version VERSION in the
# footer of its .TH line (see tarnvik_manpage_with_version). Run at build
# time as
#   cmake -DIN=<page> -DOUT=<page> -DVERSION=<version> -P manpage_version.cmake
# and fails, naming IN, when the page has no footer to put it in.
cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED IN OR NOT DEFINED OUT OR NOT DEFINED VERSION)
  message(FATAL_ERROR "manpage_version.cmake needs -DIN, -DOUT and -DVERSION")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/version.cmake)
file(READ "${IN}" text)
tarnvik_manpage_with_version("${text}" "${VERSION}" page error)
if(error)
  message(FATAL_ERROR "${IN}: ${error}")
endif()
file(WRITE "${OUT}" "${page}")
