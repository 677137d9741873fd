# Read by cpack before it packages (CPACK_PROJECT_CONFIG_FILE): the Debian
# package's Depends, with the libcurl that the program needs.
#
# dpkg-shlibdeps names the oldest libcurl that has every function the program
# calls. The program also needs an option that only later versions know:
# CURLOPT_PROTOCOLS_STR, which keeps every request to HTTPS, came with
# libcurl 7.85.0. An option is a number passed to curl_easy_setopt, which no
# symbol shows, so dpkg-shlibdeps cannot see it. The dependencies are worked
# out here as cpack would (when CPACK_DEBIAN_PACKAGE_SHLIBDEPS is on; else
# CPACK_DEBIAN_PACKAGE_DEPENDS is taken as given), and each libcurl package
# among them is raised to CPACK_TARNVIK_MIN_LIBCURL.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

if(CPACK_DEBIAN_PACKAGE_SHLIBDEPS)
  find_program(TARNVIK_SHLIBDEPS dpkg-shlibdeps REQUIRED)
  # dpkg-shlibdeps reads debian/control in its working directory.
  file(REMOVE_RECURSE "${CPACK_TARNVIK_SHLIBDEPS_DIR}")
  file(WRITE "${CPACK_TARNVIK_SHLIBDEPS_DIR}/debian/control" "")
  execute_process(
    COMMAND "${TARNVIK_SHLIBDEPS}" --ignore-missing-info -O "${CPACK_TARNVIK_PROGRAM}"
    WORKING_DIRECTORY "${CPACK_TARNVIK_SHLIBDEPS_DIR}"
    OUTPUT_VARIABLE tarnvik_shlibs
    ERROR_VARIABLE tarnvik_shlibdeps_error
    RESULT_VARIABLE tarnvik_shlibdeps_result
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  file(REMOVE_RECURSE "${CPACK_TARNVIK_SHLIBDEPS_DIR}")
  if(NOT tarnvik_shlibdeps_result EQUAL 0 OR NOT tarnvik_shlibs MATCHES "^shlibs:Depends=")
    message(FATAL_ERROR "dpkg-shlibdeps ${CPACK_TARNVIK_PROGRAM} failed: "
                        "${tarnvik_shlibdeps_error}${tarnvik_shlibs}")
  endif()
  string(REGEX REPLACE "^shlibs:Depends=" "" tarnvik_shlibs "${tarnvik_shlibs}")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CPACK_DEBIAN_PACKAGE_DEPENDS}, ${tarnvik_shlibs}")
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
endif()

string(REPLACE ", " ";" tarnvik_depends "${CPACK_DEBIAN_PACKAGE_DEPENDS}")
set(tarnvik_raised)
foreach(tarnvik_depend IN LISTS tarnvik_depends)
  if(tarnvik_depend MATCHES "^(libcurl[^ ]*)( \\(>= ([^)]*)\\))?$")
    if(NOT CMAKE_MATCH_3 OR CMAKE_MATCH_3 VERSION_LESS CPACK_TARNVIK_MIN_LIBCURL)
      set(tarnvik_depend "${CMAKE_MATCH_1} (>= ${CPACK_TARNVIK_MIN_LIBCURL})")
    endif()
  endif()
  list(APPEND tarnvik_raised "${tarnvik_depend}")
endforeach()
list(JOIN tarnvik_raised ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
