# The Windows build's tests: every unit test that needs no loopback server,
# child process or socket of its own, in one program that runs under wine or
# on Windows. The other tests' helpers (posix_spawn, cpp-httplib with
# OpenSSL) are Linux-only; the end-to-end tests run the Windows program from
# the Linux test build instead (tools/windows).
find_package(GTest REQUIRED)

# The helpers that are plain C++; a test that includes any other stays out.
set(TARNVIK_PORTABLE_HELPERS fake_clock log_messages record_values)
add_library(tarnvik_testing STATIC testing/log_messages.cc)
target_include_directories(tarnvik_testing PUBLIC ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(tarnvik_testing PUBLIC tarnvik_app GTest::gtest nlohmann_json::nlohmann_json)

file(GLOB_RECURSE TARNVIK_ALL_UNIT_TESTS CONFIGURE_DEPENDS ${TARNVIK_UNIT_TEST_GLOBS})
set(TARNVIK_UNIT_TESTS)
foreach(test IN LISTS TARNVIK_ALL_UNIT_TESTS)
  file(STRINGS ${test} helpers REGEX "^#include \"testing/")
  set(portable TRUE)
  foreach(line IN LISTS helpers)
    string(REGEX MATCH "testing/([a-z_]+)\\.h" unused "${line}")
    if(NOT CMAKE_MATCH_1 IN_LIST TARNVIK_PORTABLE_HELPERS)
      set(portable FALSE)
    endif()
  endforeach()
  if(portable)
    list(APPEND TARNVIK_UNIT_TESTS ${test})
  endif()
endforeach()

add_executable(tarnvik_tests ${TARNVIK_UNIT_TESTS})
target_link_libraries(tarnvik_tests PRIVATE tarnvik_testing GTest::gtest_main)
target_compile_definitions(tarnvik_tests PRIVATE TARNVIK_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
add_test(NAME tarnvik_tests COMMAND tarnvik_tests)

# Shows a running program's command line as other processes see it; the
# check that the token is hidden on Windows (tools/windows runs it).
add_executable(tarnvik_command_line_view windows/command_line_view.cc)
