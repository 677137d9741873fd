# shellcheck shell=bash
# Helpers the shell scripts in tools/ share; a script sources this file
# after `cd`-ing to the checkout:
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

# Runs the command as root: directly when root already, else through sudo.
as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  else
    sudo "$@"
  fi
}

# Runs `PROGRAM -h` (through the commands before it, such as an emulator:
# `check_help qemu-aarch64-static build/tarnvik`) and fails unless it exits
# with status 2, writes nothing on standard output and prints exactly the
# program's usage, which names PROGRAM as given, on standard error.
check_help() {
  local program=${!#} out err status=0 usage
  out=$(mktemp)
  err=$(mktemp)
  usage="
Use Cloudflare as a dynamic DNS provider.

Arguments of $program:
  -api-token string
    	Cloudflare API token.
  -frequency int
    	Frequency in seconds to update the records. Will respect Cloudflare's rate limit, regardless of how many records are configured. (default 30)
  -records-file-name string
    	Path to the production.json file. (default \"production.json\")
  -zone-id string
    	ID of the zone in Cloudflare."
  "$@" -h >"$out" 2>"$err" || status=$?
  local got_out got_err
  got_out=$(cat "$out")
  got_err=$(cat "$err")
  rm -f "$out" "$err"
  [ "$status" -eq 2 ] || fail "tarnvik -h exited with $status, not 2"
  [ -z "$got_out" ] || fail "tarnvik -h wrote to standard output: $got_out"
  [ "$got_err" = "$usage" ] || fail "tarnvik -h printed:"$'\n'"$got_err"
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
