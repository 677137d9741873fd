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

  # The Debian package is built for the Debian release of the machine that
  # builds it, cross builds too, since its libraries and their package names
  # are that release's; its version says which: VERSION+debN, N being the
  # release's major version. A later release of tarnvik sorts above every
  # build of an earlier one, a release's builds sort by Debian release, so
  # that upgrading Debian upgrades tarnvik to the new release's build, and
  # both sort above the plain VERSION of a package built before the suffix.
  # Elsewhere (no Debian release known) the package's version is VERSION.
  cmake_host_system_information(RESULT tarnvik_os_id QUERY DISTRIB_ID)
  cmake_host_system_information(RESULT tarnvik_os_version_id QUERY DISTRIB_VERSION_ID)
  cmake_host_system_information(RESULT tarnvik_os_codename QUERY DISTRIB_VERSION_CODENAME)
  set(tarnvik_debian_release "")
  if(tarnvik_os_id MATCHES "^(debian|raspbian)$" AND tarnvik_os_version_id MATCHES "^[0-9]+$")
    set(tarnvik_debian_release ${tarnvik_os_version_id})
  endif()
  set(TARNVIK_DEBIAN_RELEASE "${tarnvik_debian_release}" CACHE STRING
      "The major version of the Debian release the package is built for (empty: none)")
  set(TARNVIK_DEBIAN_CODENAME "${tarnvik_os_codename}" CACHE STRING
      "The code name of that Debian release, for the package's changelog")
  if(TARNVIK_DEBIAN_RELEASE)
    set(tarnvik_package_version ${PROJECT_VERSION}+deb${TARNVIK_DEBIAN_RELEASE})
  else()
    set(tarnvik_package_version ${PROJECT_VERSION})
  endif()

  # The package's changelog, installed gzipped without a name or time stamp.
  # tarnvik is its own upstream (a native package, its version without a
  # Debian revision), so the file is changelog.gz rather than
  # changelog.Debian.gz. Its newest entry, written by hand with the notes of
  # the release, must name the project's version; a build for a Debian
  # release puts an entry for the package's version above it, dated at the
  # time every other date of the package is (SOURCE_DATE_EPOCH, else the last
  # commit's time), so that the same commit gives the same package.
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
  file(READ ${tarnvik_changelog} tarnvik_changelog_text)
  if(TARNVIK_DEBIAN_RELEASE)
    if(NOT tarnvik_changelog_text MATCHES "\n( -- [^>\n]+>)  [^\n]+")
      message(FATAL_ERROR "The newest entry of ${tarnvik_changelog} has no trailer line")
    endif()
    set(tarnvik_changelog_signer "${CMAKE_MATCH_1}")
    set(tarnvik_build_epoch "$ENV{SOURCE_DATE_EPOCH}")
    if(tarnvik_build_epoch STREQUAL "")
      execute_process(COMMAND git log -1 --format=%ct WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                      OUTPUT_VARIABLE tarnvik_build_epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                      RESULT_VARIABLE tarnvik_git_status ERROR_QUIET)
      if(NOT tarnvik_git_status EQUAL 0 OR NOT tarnvik_build_epoch MATCHES "^[0-9]+$")
        message(FATAL_ERROR "The Debian package's changelog needs SOURCE_DATE_EPOCH, or git and a commit")
      endif()
    endif()
    # string(TIMESTAMP) tells the time of SOURCE_DATE_EPOCH when it is set.
    set(tarnvik_saved_epoch "$ENV{SOURCE_DATE_EPOCH}")
    set(ENV{SOURCE_DATE_EPOCH} "${tarnvik_build_epoch}")
    string(TIMESTAMP tarnvik_build_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
    set(ENV{SOURCE_DATE_EPOCH} "${tarnvik_saved_epoch}")
    set(tarnvik_changelog_text "\
tarnvik (${tarnvik_package_version}) ${TARNVIK_DEBIAN_CODENAME}; urgency=medium

  * Built for Debian ${TARNVIK_DEBIAN_RELEASE} (${TARNVIK_DEBIAN_CODENAME}).

${tarnvik_changelog_signer}  ${tarnvik_build_date}

${tarnvik_changelog_text}")
  endif()
  # Replaced only when it changes, so that a new configure rebuilds nothing.
  file(WRITE ${tarnvik_packaging_out}/changelog.new "${tarnvik_changelog_text}")
  file(COPY_FILE ${tarnvik_packaging_out}/changelog.new ${tarnvik_packaging_out}/changelog
       ONLY_IF_DIFFERENT)
  add_custom_command(
    OUTPUT ${tarnvik_packaging_out}/changelog.gz
    COMMAND ${TARNVIK_GZIP} -9 -n -c ${tarnvik_packaging_out}/changelog > ${tarnvik_packaging_out}/changelog.gz
    DEPENDS ${tarnvik_packaging_out}/changelog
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
  set(CPACK_PACKAGE_VERSION ${tarnvik_package_version})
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
