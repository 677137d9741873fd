# tarnvik's version has one home, the file VERSION at the top of the
# checkout: MAJOR.MINOR.PATCH alone on one line. CMake and the tools
# (tools/imagebuild/version.py, which the shell tools call) read it there.

# Sets `version_var` to the version that `file` holds and `error_var` to "";
# when the file holds anything but one version, sets `error_var` to a text
# that names the file and what it holds, and `version_var` to "".
function(tarnvik_read_version file version_var error_var)
  set(${version_var} "" PARENT_SCOPE)
  if(NOT EXISTS "${file}")
    set(${error_var} "${file}: missing" PARENT_SCOPE)
    return()
  endif()
  # file(READ) drops the carriage return of a CRLF line end.
  file(READ "${file}" text)
  if(NOT text MATCHES "^([0-9]+\\.[0-9]+\\.[0-9]+)\n?$")
    string(REPLACE "\n" "\\n" shown "${text}")
    set(${error_var} "${file}: holds \"${shown}\", not one version MAJOR.MINOR.PATCH" PARENT_SCOPE)
    return()
  endif()
  set(${version_var} "${CMAKE_MATCH_1}" PARENT_SCOPE)
  set(${error_var} "" PARENT_SCOPE)
endfunction()

# Sets `page_var` to the manual page `text` with the placeholder @VERSION@
# of its .TH line, in the footer "tarnvik @VERSION@", replaced by `version`,
# and `error_var` to ""; the rest of the page is left as it is. When the
# page has no .TH line naming "tarnvik @VERSION@", sets `error_var` to a
# text that says so and `page_var` to "".
function(tarnvik_manpage_with_version text version page_var error_var)
  set(${page_var} "" PARENT_SCOPE)
  set(footer "\"tarnvik @VERSION@\"")
  # The .TH line is the first line that starts with ".TH ".
  string(FIND "\n${text}" "\n.TH " start)
  if(start LESS 0)
    set(${error_var} "no .TH line" PARENT_SCOPE)
    return()
  endif()
  string(SUBSTRING "${text}" 0 ${start} before)
  string(SUBSTRING "${text}" ${start} -1 rest)
  string(FIND "${rest}" "\n" end)
  if(end LESS 0)
    set(line "${rest}")
    set(after "")
  else()
    string(SUBSTRING "${rest}" 0 ${end} line)
    string(SUBSTRING "${rest}" ${end} -1 after)
  endif()
  string(FIND "${line}" "${footer}" at)
  if(at LESS 0)
    set(${error_var} "its .TH line names no ${footer}: ${line}" PARENT_SCOPE)
    return()
  endif()
  string(REPLACE "${footer}" "\"tarnvik ${version}\"" line "${line}")
  set(${page_var} "${before}${line}${after}" PARENT_SCOPE)
  set(${error_var} "" PARENT_SCOPE)
endfunction()
