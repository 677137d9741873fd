"""The base layer's root: the libraries the programs load, the loader, the
CA bundle, the user and the packages' copyright files."""

import os
import shutil

from . import elf
from .closure import library_closure
from .packages import PackageError, ca_bundle, dpkg_search, find_library, find_loader, library_packages, take

PASSWD = "root:x:0:0:root:/root:/usr/sbin/nologin\ntarnvik:x:65532:65532:tarnvik:/nonexistent:/usr/sbin/nologin\n"
GROUP = "root:x:0:\ntarnvik:x:65532:\n"
# Without this file glibc asks DNS before /etc/hosts.
NSSWITCH = "passwd: files\ngroup: files\nhosts: files dns\n"


def _write(path, text, mode=0o644):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, mode)


def copy_copyright_files(unpacker, arch, base, doc="usr/share/doc"):
    """Copies each unpacked package's copyright file to
    `doc`/<package>/copyright in `base`. A package whose
    documentation folder is a link to another package's of the same source
    (libgcc-s1 and libstdc++6 to gcc-12-base) gets that package's file, which
    is unpacked for it. Raises PackageError for a package with neither."""
    def linked_doc(package):
        doc = os.path.join(unpacker.into, package, f"usr/share/doc/{package}")
        return os.path.basename(os.readlink(doc)) if os.path.islink(doc) else None

    # The linked packages first, so that each is also listed with its own.
    others = [linked_doc(p) for p in os.listdir(unpacker.into)]
    unpacker.unpack(sorted({f"{o}:{arch}" for o in others if o}))
    for package in sorted(os.listdir(unpacker.into), key=os.fsencode):
        source_package = linked_doc(package) or package
        source = os.path.join(unpacker.into, source_package, f"usr/share/doc/{source_package}/copyright")
        if not os.path.isfile(source):
            raise PackageError(f"{package} has no copyright file")
        target = os.path.join(base, doc, package, "copyright")
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(source, target)
        os.chmod(target, 0o644)


def gather_libraries(platform, native_triplet, programs, unpacker, place):
    """Brings the loader and every library the ELF files `programs` load,
    directly or through each other, from Debian's packages of the platform's
    architecture: `place(package_dir, path, soname)` puts each one (the
    loader's soname is its file name) where it belongs and returns the path
    of the placed file, whose own needs are then read. Returns the loader's
    soname. Raises PackageError or elf.ElfError naming what is missing."""
    arch = platform.debian
    interpreter, _ = elf.read(programs[0])
    if not interpreter:
        raise PackageError(f"{arch}: the program names no loader")
    unpacker.unpack([f"libc6:{arch}"])
    # The C library names the loader too. It is libc6's on every
    # architecture, but has another name on the build machine's, where a
    # foreign library's package is looked up when that library is not
    # installed here.
    loader = os.path.basename(interpreter)
    libc_dir = unpacker.dirs[f"libc6:{arch}"]
    place(libc_dir, find_loader(libc_dir, interpreter), loader)

    def bring(sonames):
        holder = library_packages(arch, [platform.triplet, native_triplet],
                                  [s for s in sonames if s != loader], dpkg_search)
        if loader in sonames:
            holder[loader] = f"libc6:{arch}"
        unpacker.unpack(sorted(set(holder.values())))
        needs = {}
        for soname in sonames:
            package_dir = unpacker.dirs[holder[soname]]
            path = find_library(package_dir, platform.triplet, soname)
            if path is None:
                raise PackageError(f"{holder[soname]} has no {soname}")
            needs[soname] = elf.read(place(package_dir, path, soname))[1]
        return needs

    needed = []
    for program in programs:
        needed += elf.read(program)[1]
    library_closure(needed, bring)
    return loader


def write_ca_bundle(unpacker, path):
    """Writes to `path` the CA bundle that update-ca-certificates makes from
    the roots of Debian's ca-certificates. Raises PackageError when it holds
    none."""
    unpacker.unpack(["ca-certificates"])
    bundle = ca_bundle(os.path.join(unpacker.dirs["ca-certificates"], "usr/share/ca-certificates"))
    if not bundle:
        raise PackageError("ca-certificates holds no roots")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(bundle)


def write_package_list(unpacker, path):
    """Writes to `path` the "name:arch version" line of every unpacked
    package, sorted, and returns the lines."""
    listed = sorted(unpacker.listed, key=os.fsencode)
    _write(path, "".join(f"{l}\n" for l in listed))
    return listed


def assemble_base(platform, native_triplet, programs, base, unpacker):
    """Fills `base` for the ELF files `programs`; returns the package list
    ("name:arch version" lines, sorted) that it also writes into the root.
    Raises PackageError or elf.ElfError naming what is missing."""
    def place(package_dir, path, soname):
        return os.path.join(base, take(package_dir, path, base))

    gather_libraries(platform, native_triplet, programs, unpacker, place)
    write_ca_bundle(unpacker, os.path.join(base, "etc/ssl/certs/ca-certificates.crt"))
    copy_copyright_files(unpacker, platform.debian, base)
    listed = write_package_list(unpacker, os.path.join(base, "usr/share/tarnvik/debian-packages"))
    _write(os.path.join(base, "etc/passwd"), PASSWD)
    _write(os.path.join(base, "etc/group"), GROUP)
    _write(os.path.join(base, "etc/nsswitch.conf"), NSSWITCH)
    return listed
