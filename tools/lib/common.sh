# Shell functions shared by tools/cross and tools/bundle; sourced, not run.
# Each caller defines fail(), which prints its message and exits.

# Prints "name=version" for each package that apt would install on an empty
# system of Debian architecture $1 to install the packages named after it
# (without recommends): the packages and every one they need, at the
# candidate versions apt knows. The build machine's installed packages play
# no part, so the result is the same whatever is installed here, as long as
# dpkg knows the architecture (its package lists are then fetched).
debian_closure() {
  local arch=$1 state
  shift
  state=$(mktemp -d)
  : >"$state/status"
  apt-get -s -o Dir::State::Status="$state/status" -o APT::Architecture="$arch" \
    -o APT::Architectures::="$arch" install --no-install-recommends "$@" |
    sed -n 's/^Inst \([^ ]*\) (\([^ ]*\) .*/\1=\2/p'
  rm -rf "$state"
}

# Downloads the packages given as "name=version" for architecture $1 into
# directory $2, and prints the path of each file, in the order given.
debian_download() {
  local arch=$1 dir=$2 w version file
  shift 2
  mkdir -p "$dir"
  # apt's download user cannot write into a root-owned build tree.
  (cd "$dir" && apt-get -o APT::Architecture="$arch" -o APT::Architectures::="$arch" \
    -o APT::Sandbox::User="$(id -un)" download -qq "$@" >/dev/null) ||
    fail "apt cannot download $*"
  for w in "$@"; do
    version=${w#*=}
    file=$dir/${w%%=*}_${version//:/%3a}_$arch.deb
    [ -f "$file" ] || file=$dir/${w%%=*}_${version//:/%3a}_all.deb
    [ -f "$file" ] || fail "apt downloaded no file for $w"
    echo "$file"
  done
}

# Prints the libraries ELF file $1 names as needed, one a line.
elf_needed() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p'; }
