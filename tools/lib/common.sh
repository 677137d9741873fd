# shellcheck shell=bash
# Helpers the shell scripts in tools/ share; a script sources this file
# after `cd`-ing to the checkout (tools/setup, which runs anywhere, by its
# own path):
#
#   source tools/lib/common.sh
#
# It sets no shell options and runs nothing by itself.

# Prints "tools/NAME: message" on standard error, NAME being the script's
# own, and exits with status 1.
fail() {
  echo "tools/${0##*/}: $*" >&2
  exit 1
}

# Runs the module $1 of the Python packages in tools/ (imagebuild.packages,
# say) with the arguments after it. Its failures are printed as this
# script's own, "tools/NAME: ...". A minimal Debian lacks python3 until
# tools/setup, which the scripts run once their command line is read,
# installs it: then tools/setup runs first.
tools_python() {
  command -v python3 >/dev/null || "$tools_dir/setup" >&2 || return 1
  TARNVIK_TOOL="tools/${0##*/}" PYTHONDONTWRITEBYTECODE=1 PYTHONPATH="$tools_dir" python3 -m "$@"
}
tools_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# Runs the command as root: directly when root already, else through sudo.
as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  else
    sudo "$@"
  fi
}

# The usage text that `tarnvik -h` prints, as the unit tests pin it, for a
# program called "tarnvik".
usage_file="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/tests/app/testdata/usage.txt"

# Runs `PROGRAM -h` (through the commands before it, such as an emulator:
# `check_help qemu-aarch64-static build/tarnvik`) and fails unless it exits
# with status 2, writes nothing on standard output and prints exactly the
# program's usage, which names PROGRAM as given, on standard error.
check_help() {
  local program=${!#} out err status=0 usage
  out=$(mktemp)
  err=$(mktemp)
  usage=$(cat "$usage_file") || fail "cannot read $usage_file"
  usage=${usage/$'\nArguments of tarnvik:\n'/$'\n'"Arguments of $program:"$'\n'}
  "$@" -h >"$out" 2>"$err" || status=$?
  local got_out got_err
  got_out=$(cat "$out")
  got_err=$(cat "$err")
  rm -f "$out" "$err"
  [ "$status" -eq 2 ] || fail "tarnvik -h exited with $status, not 2"
  [ -z "$got_out" ] || fail "tarnvik -h wrote to standard output: $got_out"
  [ "$got_err" = "$usage" ] || fail "tarnvik -h printed:"$'\n'"$got_err"
}

# Prints tarnvik's version, MAJOR.MINOR.PATCH, which the file VERSION at the
# top of the checkout holds alone on one line (tools/imagebuild/version.py
# reads it; CMake reads it too); fails, naming the file, when it holds
# anything else.
project_version() {
  tools_python imagebuild.version
}

# Prints WORD quoted for /bin/sh: in single quotes, each ' written as '\''.
sh_quote() {
  local q="'\\''"
  printf "'%s'" "${1//\'/$q}"
}

# Writes the executable /bin/sh script FILE that runs COMMAND... with the
# script's own arguments after it, in the script's process (exec), so that
# the end-to-end tests, which start it in place of the program, end the
# program by the process id they know. DESCRIPTION is the script's comment:
#
#   exec_wrapper build/tarnvik-qemu "Runs the arm64 build under qemu." \
#     qemu-aarch64-static build/tarnvik
exec_wrapper() {
  local file=$1 description=$2 word line=exec
  shift 2
  for word in "$@"; do
    line+=" $(sh_quote "$word")"
  done
  printf '#!/bin/sh\n# %s\n%s "$@"\n' "$description" "$line" >"$file"
  chmod +x "$file"
}

# --- Checks of a built program and its .deb, for tools/package, tools/cross
# and tools/bundle --------------------------------------------------------------

# Fails unless every line of the loader's list of libraries $1 (from
# `LOADER --list PROGRAM`) matches one of the shell patterns after it, which
# say where the caller's libraries must come from (tools/imagebuild/checks.py
# lets the kernel's vDSO pass too).
check_library_list() {
  local listing=$1
  shift
  tools_python imagebuild.checks libraries "$@" <<<"$listing" || exit 1
}

# Prints the time every file of an artefact is dated at: SOURCE_DATE_EPOCH
# when that is set (as tools/in-release sets it, in a root without git), else
# the last commit's time, so that the same commit gives the same bytes.
commit_time() {
  echo "${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}"
}

# Runs cpack with every date in the package (the ar members, the files in
# its archives) set to commit_time.
cpack_at_commit_time() {
  SOURCE_DATE_EPOCH=$(commit_time) cpack "$@"
}

# Runs lintian on the .deb $1: any error fails; the warnings left, listed
# with their reasons in HACKING.md, are printed. lintian warns when run as
# root, which changes nothing it checks.
check_lintian() {
  local out
  out=$(lintian --fail-on error --tag-display-limit 0 "$1" 2>&1) || fail "lintian found errors:"$'\n'"$out"
  out=$(grep -v '^running with root privileges is not recommended!$' <<<"$out" || true)
  echo "${out:-lintian: no tags}"
}

# --- A program started to read what the system shows of it, for
# tools/bundle and tools/windows -------------------------------------------------

# Starts the command after $1 and $2 in the directory $1, its standard output
# and error to the file $2, and waits at most 30 s for its log line
# "workers booted."; sets started_pid to its process id (the command is
# exec'd, so the id is the program's). Returns 1 when the line never came.
start_until_booted() {
  local dir=$1 log=$2
  shift 2
  (cd "$dir" && exec "$@") >"$log" 2>&1 &
  started_pid=$!
  for _ in $(seq 300); do
    grep -q 'workers booted\.' "$log" && return 0
    sleep 0.1
  done
  return 1
}

# Ends the process $1, a child of this shell, and reaps it.
end_child() {
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

# --- The end-to-end tests against another program, for tools/cross,
# tools/bundle and tools/windows ------------------------------------------------

# Builds the build machine's end-to-end test program in the build tree $1
# with $2 jobs: the tree named in TARNVIK_HOST_BUILD (tools/test's, in CI)
# is only brought up to date, any other is configured first.
build_e2e_tests() {
  if [ -z "${TARNVIK_HOST_BUILD:-}" ]; then
    cmake --preset e2e-host -B "$1" >/dev/null
  fi
  cmake --build "$1" -j "$2" --target tarnvik_e2e_tests
}

# The end-to-end tests that cannot hold when the program runs inside a
# translator (qemu's user-mode emulator in tools/cross, wine in
# tools/windows), as a list for a GoogleTest filter:
# - ValidStartLogsThreeLinesThenWaitsWithTheTokenHidden reads the token from
#   /proc/<pid>/cmdline, which shows the translator's own copy of the command
#   line. The emulated program overwrites its copy of the arguments, which
#   the emulator made in the emulated program's memory, and the emulator's
#   arguments, the token among them, stay as they were; on a machine of the
#   target's processor the program's arguments are what the system shows, as
#   on the build machine. wine makes its copy at start, where the Windows
#   program cannot reach it; tools/windows checks what Windows itself shows.
# - OverlappingPassesEachSendTheirOwnAddressPacedApart times requests on
#   arrival. A new TLS connection from an emulated program arrives later than
#   on a real machine, and one through wine's Schannel takes 50 to 120 ms
#   longer than on Linux, so the gap after it shrinks below its bound
#   although the program sends the requests 250 ms apart.
e2e_skipped_under_translators=StartupTest.ValidStartLogsThreeLinesThenWaitsWithTheTokenHidden
e2e_skipped_under_translators+=:WholeJobTest.OverlappingPassesEachSendTheirOwnAddressPacedApart

# Runs the end-to-end tests of the build tree $1 that the GoogleTest filter
# $3 selects, each starting the program $2 in place of the build machine's.
# $2 must exec the program, so that its process id is the one the tests end
# it by.
run_e2e_tests() {
  TARNVIK_PROGRAM=$2 "$1/tests/tarnvik_e2e_tests" --gtest_brief=1 --gtest_filter="$3" |
    grep -v '^Running main'
}

# Sets triplet, tool_prefix (of the cross compiler and binutils), loader (its
# path on the target), qemu (the user-mode emulator's name, empty for the
# build machine's own architecture) and qemu_cpu_args (an array: -cpu and the
# processor where Debian builds for an older one than the emulator's default,
# else empty) from ARCH's line of tools/lib/platforms.tsv, as
# tools/imagebuild/platforms.py reads it. Returns 1, setting nothing, when
# the table has no such architecture.
read_platform() {
  local out fields
  out=$(tools_python imagebuild.platforms "$1") || return 1
  mapfile -t fields <<<"$out"
  triplet=${fields[0]}
  tool_prefix=${fields[1]}
  loader=${fields[2]}
  qemu=${fields[3]:-}
  qemu_cpu_args=()
  [ -z "${fields[4]:-}" ] || qemu_cpu_args=(-cpu "${fields[4]}")
}
