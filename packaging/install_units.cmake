# Run by `cmake --install`: writes tarnvik.service and the template
# tarnvik@.service with the program's installed path, and installs both.
# install(CODE) in packaging.cmake sets tarnvik_bindir, tarnvik_unitdir,
# tarnvik_packaging_in and tarnvik_packaging_out first.

foreach(dir_var tarnvik_bindir tarnvik_unitdir)
  if(NOT IS_ABSOLUTE "${${dir_var}}")
    set(${dir_var} "${CMAKE_INSTALL_PREFIX}/${${dir_var}}")
  endif()
endforeach()

file(READ "${tarnvik_packaging_in}/tarnvik.service" unit)
string(REPLACE "/usr/bin/tarnvik " "${tarnvik_bindir}/tarnvik " unit "${unit}")
file(WRITE "${tarnvik_packaging_out}/tarnvik.service" "${unit}")

# The template is the unit from its [Unit] section on, under the template's
# own comments, with every file read from /etc/tarnvik/<instance> and the
# instance named in its description and its log lines. %i is the instance
# name as it stands in the unit's name, which never holds a "/".
string(FIND "${unit}" "[Unit]" body_start)
string(SUBSTRING "${unit}" ${body_start} -1 TARNVIK_UNIT_BODY)
# The template's last line, which holds the body, ends it with a line feed.
string(STRIP "${TARNVIK_UNIT_BODY}" TARNVIK_UNIT_BODY)
string(REPLACE "/etc/tarnvik/" "/etc/tarnvik/%i/" TARNVIK_UNIT_BODY "${TARNVIK_UNIT_BODY}")
string(REPLACE "WorkingDirectory=/etc/tarnvik\n" "WorkingDirectory=/etc/tarnvik/%i\n"
       TARNVIK_UNIT_BODY "${TARNVIK_UNIT_BODY}")
string(REPLACE "SyslogIdentifier=tarnvik\n" "SyslogIdentifier=tarnvik@%i\n"
       TARNVIK_UNIT_BODY "${TARNVIK_UNIT_BODY}")
string(REGEX REPLACE "\nDescription=([^\n]*)" "\nDescription=\\1 (settings in /etc/tarnvik/%i)"
       TARNVIK_UNIT_BODY "${TARNVIK_UNIT_BODY}")
configure_file("${tarnvik_packaging_in}/tarnvik@.service.in"
               "${tarnvik_packaging_out}/tarnvik@.service" @ONLY)

file(INSTALL DESTINATION "${tarnvik_unitdir}" TYPE FILE
     FILES "${tarnvik_packaging_out}/tarnvik.service" "${tarnvik_packaging_out}/tarnvik@.service")
