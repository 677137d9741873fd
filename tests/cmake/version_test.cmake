# Checks cmake/version.cmake: reading the file VERSION, and putting the
# version in the manual page's footer. Run as
#   cmake -DWORK=<scratch folder> -P version_test.cmake
# Prints each case that fails and exits non-zero when one does.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/version.cmake)

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

# Case: the file holding `content` (none when "<missing>") reads as
# `want_version`, or fails with an error matching `want_error`.
function(expect_version name content want_version want_error)
  set(file "${WORK}/${name}")
  if(NOT content STREQUAL "<missing>")
    file(WRITE "${file}" "${content}")
  endif()
  tarnvik_read_version("${file}" version error)
  if(NOT version STREQUAL want_version OR NOT error MATCHES "${want_error}")
    message(SEND_ERROR "${name}: read \"${version}\" with error \"${error}\", "
                       "want \"${want_version}\" with error matching \"${want_error}\"")
  endif()
endfunction()

expect_version(plain "0.1.0\n" 0.1.0 "^$")
expect_version(no-line-end "12.0.34" 12.0.34 "^$")
expect_version(crlf "0.1.0\r\n" 0.1.0 "^$")
expect_version(two-parts "0.1\n" "" "two-parts: holds \"0.1\\\\n\", not one version MAJOR.MINOR.PATCH$")
expect_version(prefixed "v0.1.0\n" "" "not one version")
expect_version(suffixed "0.1.0-rc1\n" "" "not one version")
expect_version(blank-after "0.1.0 \n" "" "not one version")
expect_version(two-lines "0.1.0\n0.2.0\n" "" "not one version")
expect_version(empty-line-after "0.1.0\n\n" "" "not one version")
expect_version(empty "" "" "empty: holds \"\", not one version")
expect_version(absent "<missing>" "" "absent: missing$")

# Case: the page `text` comes out as `want_page`, or fails with an error
# matching `want_error`.
function(expect_page name text want_page want_error)
  tarnvik_manpage_with_version("${text}" 2.3.4 page error)
  if(NOT page STREQUAL want_page OR NOT error MATCHES "${want_error}")
    message(SEND_ERROR "${name}: made \"${page}\" with error \"${error}\", "
                       "want \"${want_page}\" with error matching \"${want_error}\"")
  endif()
endfunction()

# Backslashes, semicolons and brackets are the page's own and stay as written;
# only the first line that starts with .TH is changed.
set(body ".SH NAME\ntarnvik \\- a; b [c] \\fB@VERSION@\\fR\n.TH \"tarnvik @VERSION@\"\n")
expect_page(footer
  ".\\\" comment .TH \"tarnvik @VERSION@\"\n.TH TARNVIK 1 2026-12-16 \"tarnvik @VERSION@\" \"User Commands\"\n${body}"
  ".\\\" comment .TH \"tarnvik @VERSION@\"\n.TH TARNVIK 1 2026-12-16 \"tarnvik 2.3.4\" \"User Commands\"\n${body}"
  "^$")
expect_page(last-line ".TH TARNVIK 1 d \"tarnvik @VERSION@\"" ".TH TARNVIK 1 d \"tarnvik 2.3.4\"" "^$")
expect_page(written-out ".TH TARNVIK 1 d \"tarnvik 0.1.0\"\n.SH NAME\n" ""
  "^its .TH line names no \"tarnvik @VERSION@\": .TH TARNVIK 1 d \"tarnvik 0.1.0\"$")
expect_page(placeholder-elsewhere ".SH NAME\n\"tarnvik @VERSION@\"\n" "" "^no .TH line$")
