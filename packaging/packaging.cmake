# Installation rules and the Debian package (cpack -G DEB).
#
# `cmake --install` puts the program in bin/, and on Linux the systemd unit
# and its template, the manual page and the example settings beside it. The
# units name the program by its installed path, which is known only at
# install time (cpack installs again under its own prefix), so they are
# written then.

include(GNUInstallDirs)

install(TARGETS tarnvik RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

if(NOT WIN32)
  set(TARNVIK_SYSTEMD_UNIT_DIR "lib/systemd/system" CACHE STRING
      "Where the systemd unit goes, relative to the install prefix")
  set(TARNVIK_PACKAGE_MAINTAINER "tarnvik developers <tarnvik@example.org>" CACHE STRING
      "The Maintainer field of the Debian package")

  set(tarnvik_packaging_out ${CMAKE_BINARY_DIR}/packaging)
  file(MAKE_DIRECTORY ${tarnvik_packaging_out})

  # The unit and the template, written at install time (see install_units.cmake).
  install(CODE "
    set(tarnvik_bindir \"${CMAKE_INSTALL_BINDIR}\")
    set(tarnvik_unitdir \"${TARNVIK_SYSTEMD_UNIT_DIR}\")
    set(tarnvik_packaging_in \"${CMAKE_CURRENT_LIST_DIR}\")
    set(tarnvik_packaging_out \"${tarnvik_packaging_out}\")
  ")
  install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/install_units.cmake)

  # The manual page carries the project's version in its footer, put there
  # at build time, and is installed gzipped, without a name or time stamp in
  # the header so that builds repeat exactly.
  set(tarnvik_manpage_in ${CMAKE_CURRENT_LIST_DIR}/tarnvik.1)
  add_custom_command(
    OUTPUT ${tarnvik_packaging_out}/tarnvik.1
    COMMAND ${CMAKE_COMMAND} -DIN=${tarnvik_manpage_in} -DOUT=${tarnvik_packaging_out}/tarnvik.1
            -DVERSION=${PROJECT_VERSION} -P ${PROJECT_SOURCE_DIR}/cmake/manpage_version.cmake
    DEPENDS ${tarnvik_manpage_in} ${PROJECT_SOURCE_DIR}/cmake/manpage_version.cmake
            ${PROJECT_SOURCE_DIR}/cmake/version.cmake
    VERBATIM)
  find_program(TARNVIK_GZIP gzip REQUIRED)
  add_custom_command(
    OUTPUT ${tarnvik_packaging_out}/tarnvik.1.gz
    COMMAND ${TARNVIK_GZIP} -9 -n -c ${tarnvik_packaging_out}/tarnvik.1
            > ${tarnvik_packaging_out}/tarnvik.1.gz
    DEPENDS ${tarnvik_packaging_out}/tarnvik.1
    VERBATIM)
  add_custom_target(tarnvik_manpage ALL DEPENDS ${tarnvik_packaging_out}/tarnvik.1.gz)
  install(FILES ${tarnvik_packaging_out}/tarnvik.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

  install(FILES ${CMAKE_CURRENT_LIST_DIR}/example-records.json
          DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples RENAME records.json)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/tarnvik.env
          DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

  # The licence in Debian's machine-readable copyright format, its text taken
  # from LICENSE: the paragraphs after the copyright line, each line indented
  # by one blank and each empty line written as " .".
  set(tarnvik_license ${PROJECT_SOURCE_DIR}/LICENSE)
  set(tarnvik_copyright_in ${CMAKE_CURRENT_LIST_DIR}/debian/copyright.in)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${tarnvik_license} ${tarnvik_copyright_in})
  file(READ ${tarnvik_license} tarnvik_expat_text)
  string(FIND "${tarnvik_expat_text}" "Permission is hereby granted" tarnvik_expat_start)
  if(tarnvik_expat_start LESS 0)
    message(FATAL_ERROR "${tarnvik_license} does not hold the MIT License's permission notice")
  endif()
  string(SUBSTRING "${tarnvik_expat_text}" ${tarnvik_expat_start} -1 tarnvik_expat_text)
  string(STRIP "${tarnvik_expat_text}" tarnvik_expat_text)
  string(REPLACE "\n\n" "\n.\n" tarnvik_expat_text "${tarnvik_expat_text}")
  string(REPLACE "\n" "\n " tarnvik_expat_text " ${tarnvik_expat_text}")
  configure_file(${tarnvik_copyright_in} ${tarnvik_packaging_out}/copyright @ONLY)
  install(FILES ${tarnvik_packaging_out}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

  # The package's changelog, installed gzipped without a name or time stamp.
  # tarnvik is its own upstream (a native package, its version without a
  # Debian revision), so the file is changelog.gz rather than
  # changelog.Debian.gz. Its newest entry, written by hand with the notes of
  # the release, must name the project's version.
  set(tarnvik_changelog ${CMAKE_CURRENT_LIST_DIR}/debian/changelog)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${tarnvik_changelog})
  file(STRINGS ${tarnvik_changelog} tarnvik_changelog_top LIMIT_COUNT 1)
  # file(STRINGS) escapes the semicolons of the line it returns as a list.
  string(REPLACE "\\;" ";" tarnvik_changelog_top "${tarnvik_changelog_top}")
  string(FIND "${tarnvik_changelog_top}" "tarnvik (${PROJECT_VERSION}) " tarnvik_changelog_at)
  if(NOT tarnvik_changelog_at EQUAL 0)
    message(FATAL_ERROR "The newest entry of ${tarnvik_changelog} is not for version "
                        "${PROJECT_VERSION}: ${tarnvik_changelog_top}")
  endif()
  add_custom_command(
    OUTPUT ${tarnvik_packaging_out}/changelog.gz
    COMMAND ${TARNVIK_GZIP} -9 -n -c ${tarnvik_changelog} > ${tarnvik_packaging_out}/changelog.gz
    DEPENDS ${tarnvik_changelog}
    VERBATIM)
  add_custom_target(tarnvik_changelog ALL DEPENDS ${tarnvik_packaging_out}/changelog.gz)
  install(FILES ${tarnvik_packaging_out}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

  # The Debian package. Its runtime dependencies come from dpkg-shlibdeps
  # (package dpkg-dev), the libcurl one raised to the version the program
  # needs (see debian/depends.cmake); ca-certificates holds the roots that
  # every HTTPS request is checked against, without which the program cannot
  # do its job.
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME tarnvik)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_CONTACT "${TARNVIK_PACKAGE_MAINTAINER}")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
      "keep DNS records at Cloudflare pointed at this machine's public address")
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "\
tarnvik is a dynamic DNS service: every polling period it asks a
public-address service for the machine's address and patches the records
listed in its records file at the provider to that address, paced under the
provider's rate limit. It comes with a hardened systemd unit, which is
neither enabled nor started on installation.")
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION net)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # A cross build (cmake/linux-cross.cmake) packages for its target, not for
  # the build machine that cpack would otherwise name; dpkg-shlibdeps then
  # reads the program's architecture from the program itself.
  if(TARNVIK_DEBIAN_ARCH)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${TARNVIK_DEBIAN_ARCH})
  endif()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "ca-certificates")
  set(CPACK_TARNVIK_PROGRAM ${PROJECT_BINARY_DIR}/tarnvik)
  set(CPACK_TARNVIK_SHLIBDEPS_DIR ${tarnvik_packaging_out}/shlibdeps)
  set(CPACK_TARNVIK_MIN_LIBCURL 7.85.0)
  set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/debian/depends.cmake)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
      ${CMAKE_CURRENT_LIST_DIR}/debian/postinst
      ${CMAKE_CURRENT_LIST_DIR}/debian/prerm
      ${CMAKE_CURRENT_LIST_DIR}/debian/postrm)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_STRIP_FILES ON)
  include(CPack)
endif()
