"""A program's Depends, read from the shlibs files of the Debian packages
that hold the libraries it links, as dpkg-shlibdeps reads them when no
symbols file narrows a dependency. For packages that are unpacked rather
than installed, of which dpkg's database, and so dpkg-shlibdeps, knows
nothing.

    python3 -m imagebuild.shlibs PROGRAM TRIPLET DEB...

prints the Depends line of PROGRAM: ca-certificates, and for each library
it names the shlibs entry of the first DEB (in the order given) that holds
that library in lib/, usr/lib/ or their TRIPLET folders; sorted, each
once, joined by ", ". Exits with status 1, naming the library, when no DEB
holds one or its holder has no shlibs entry for it.
"""

import re
import subprocess
import sys

from . import elf
from .packages import PackageError


def holds_library(listing, triplet, soname):
    """Whether `listing` (dpkg-deb -c's text) has `soname` in lib/,
    usr/lib/ or their `triplet` folders, as a file or a link."""
    pattern = re.compile(r" \./(usr/)?lib/(" + re.escape(triplet) + r"/)?" + re.escape(soname) + r"( |$)")
    return any(pattern.search(line) for line in listing.splitlines())


def shlibs_entry(shlibs, soname):
    """The dependency that the shlibs file's text `shlibs` gives for
    `soname` (libcurl.so.4: the line "libcurl 4 <dependency>"), or None.
    Lines of other package types ("udeb: ...") do not count."""
    library, _, major = soname.partition(".so.")
    for line in shlibs.splitlines():
        fields = line.split()
        if len(fields) >= 3 and fields[0] == library and fields[1] == major:
            return " ".join(fields[2:])
    return None


def depends(needed, debs, triplet, listing, shlibs):
    """The Depends line for the libraries `needed`, looked up in the .deb
    files `debs` through `listing(deb)` (dpkg-deb -c's text) and
    `shlibs(deb)` (the shlibs file's text, empty when there is none).
    Raises PackageError naming a library that no .deb holds, or whose
    holder gives no dependency for it."""
    entries = {"ca-certificates"}
    for soname in needed:
        holder = next((deb for deb in debs if holds_library(listing(deb), triplet, soname)), None)
        if holder is None:
            raise PackageError(f"no unpacked package holds {soname}")
        entry = shlibs_entry(shlibs(holder), soname)
        if entry is None:
            raise PackageError(f"{holder.rsplit('/', 1)[-1]} has no shlibs entry for {soname}")
        entries.add(entry)
    return ", ".join(sorted(entries, key=lambda e: e.encode()))


def _dpkg_deb(*args):
    return subprocess.run(["dpkg-deb", *args], capture_output=True, text=True).stdout


def main(argv):
    if len(argv) < 3:
        print("usage: python3 -m imagebuild.shlibs PROGRAM TRIPLET DEB...", file=sys.stderr)
        return 2
    program, triplet, debs = argv[0], argv[1], argv[2:]
    try:
        needed = elf.read(program)[1]
        print(depends(needed, debs, triplet, lambda deb: _dpkg_deb("-c", deb),
                      lambda deb: _dpkg_deb("-I", deb, "shlibs")))
    except (PackageError, elf.ElfError) as e:
        print(f"shlibs: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
