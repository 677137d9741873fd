"""The portable bundle's contents besides the program, and its archive:
the loader and every library the program loads, the CA bundle and the
copyright files, all from Debian's packages of the bundle's architecture,
as the image's base layer takes them, and a launcher.

    python3 -m imagebuild.bundle ARCH TREE ARCHIVE --work DIR --debs DIR --mtime SECONDS

TREE is the bundle's folder, named as its top folder in the archive
(tarnvik-VERSION-linux-ARCH), already holding libexec/tarnvik and what
comes from the build (the manual page, tarnvik's copyright). This adds:
  tarnvik                     the launcher (POSIX sh)
  lib/                        the loader and the libraries, each under the
                              name the program or a library asks for
  share/ca-certificates.crt   the CA bundle of Debian's ca-certificates
  share/doc/PACKAGE/copyright of each package a file came from
  share/doc/debian-packages   their "name:arch version" lines
and writes ARCHIVE, a .tar.gz of TREE that the same files make byte for
byte the same: names sorted, owner 0:0 without names, every entry dated
SECONDS, gzip -9 without name or time. The packages are downloaded into
--debs and unpacked under --work.
"""

import argparse
import io
import os
import shutil
import subprocess
import sys

from . import elf
from .closure import ClosureError
from .layers import gzip_bytes, write_tar

from .platforms import PLATFORMS
from .packages import PackageError, Unpacker, take
from .root import copy_copyright_files, gather_libraries, write_ca_bundle, write_package_list

# The bundle's libcurl looks for Debian's CA bundle, which other systems
# keep elsewhere: the launcher hands it the system's own, which the system
# keeps current, and the bundle's only where the system has none.
# SSL_CERT_FILE or SSL_CERT_DIR set by the caller win.
LAUNCHER = """\
#!/bin/sh
# Starts tarnvik with this bundle's own loader and libraries, so that it
# runs whatever C library the system has. Run it by its path; a symbolic
# link to it is followed where readlink -f exists.
self=$0
case $self in
  */*) ;;
  *) self=$(command -v -- "$self") || exit 127 ;;
esac
if [ -L "$self" ]; then
  self=$(readlink -f -- "$self") || exit 127
fi
# An empty CDPATH for cd: with the caller's, cd may print the folder too.
here=$(CDPATH= cd -- "${self%/*}" && pwd -P) || exit 127
if [ -z "${SSL_CERT_FILE:-}" ] && [ -z "${SSL_CERT_DIR:-}" ]; then
  SSL_CERT_FILE=$here/share/ca-certificates.crt
  for f in /etc/ssl/certs/ca-certificates.crt /etc/pki/tls/certs/ca-bundle.crt \\
    /etc/ssl/ca-bundle.pem /etc/ssl/cert.pem /etc/pki/tls/cacert.pem; do
    if [ -s "$f" ]; then
      SSL_CERT_FILE=$f
      break
    fi
  done
  export SSL_CERT_FILE
fi
exec "$here/lib/{loader}" --library-path "$here/lib" --argv0 "$0" "$here/libexec/tarnvik" "$@"
"""


def launcher(loader):
    """The launcher's text for the loader file name `loader`."""
    return LAUNCHER.replace("{loader}", loader)


def flat_placer(tree, scratch, loader_name):
    """Returns a `place` for gather_libraries that copies each library,
    links followed, to TREE/lib/<soname>: mode 0755 for the loader (whose
    soname is `loader_name()` once known), 0644 for the others. Links are
    followed inside the package through `scratch`."""
    def place(package_dir, path, soname):
        final = take(package_dir, path, scratch)
        target = os.path.join(tree, "lib", soname)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(os.path.join(scratch, final), target)
        os.chmod(target, 0o755 if soname == loader_name() else 0o644)
        return target
    return place


def assemble_bundle(platform, native_triplet, tree, unpacker, scratch):
    """Adds to `tree` what the module's description lists but the archive.
    Returns the package lines. Raises PackageError, ClosureError or
    elf.ElfError naming what is missing."""
    program = os.path.join(tree, "libexec", "tarnvik")
    interpreter, _ = elf.read(program)
    loader = os.path.basename(interpreter or "")
    gather_libraries(platform, native_triplet, [program], unpacker, flat_placer(tree, scratch, lambda: loader))
    write_ca_bundle(unpacker, os.path.join(tree, "share", "ca-certificates.crt"))
    copy_copyright_files(unpacker, platform.debian, tree, doc="share/doc")
    listed = write_package_list(unpacker, os.path.join(tree, "share", "doc", "debian-packages"))
    with open(os.path.join(tree, "tarnvik"), "w") as f:
        f.write(launcher(loader))
    os.chmod(os.path.join(tree, "tarnvik"), 0o755)
    return listed


def write_archive(tree, archive, mtime):
    """Writes `archive`, the reproducible .tar.gz of the folder `tree`."""
    data = io.BytesIO()
    write_tar(data, os.path.dirname(os.path.abspath(tree)), [os.path.basename(os.path.abspath(tree))], mtime)
    partial = archive + ".partial"
    with open(partial, "wb") as f:
        f.write(gzip_bytes(data.getvalue()))
    os.replace(partial, archive)


def main(argv):
    parser = argparse.ArgumentParser(prog="python3 -m imagebuild.bundle")
    parser.add_argument("arch", choices=sorted(PLATFORMS))
    parser.add_argument("tree")
    parser.add_argument("archive")
    parser.add_argument("--work", required=True, help="where the packages are unpacked")
    parser.add_argument("--debs", required=True, help="where the packages are downloaded")
    parser.add_argument("--mtime", required=True, type=int, help="every entry's date, in seconds")
    args = parser.parse_args(argv)
    platform = PLATFORMS[args.arch]
    native_triplet = subprocess.run(["dpkg-architecture", "-qDEB_HOST_MULTIARCH"], capture_output=True,
                                    text=True, check=True).stdout.strip()
    for folder in ("packages", "links"):
        shutil.rmtree(os.path.join(args.work, folder), ignore_errors=True)
    unpacker = Unpacker(args.arch, args.debs, os.path.join(args.work, "packages"),
                        os.path.join(args.work, "apt-cache"))
    try:
        listed = assemble_bundle(platform, native_triplet, args.tree, unpacker, os.path.join(args.work, "links"))
    except (PackageError, ClosureError, elf.ElfError) as e:
        print(f"bundle: {e}", file=sys.stderr)
        return 1
    write_archive(args.tree, args.archive, args.mtime)
    print(f"Debian packages: {' '.join(listed)}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
