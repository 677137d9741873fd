"""Debian's side: which package holds a library, and getting packages'
files (apt-get download, dpkg-deb) into a root without installing them."""

import functools
import os
import posixpath
import re
import shutil
import subprocess


class PackageError(Exception):
    pass


def holders_from_dpkg(output, triplet):
    """Returns {soname: package} from the lines of `dpkg -S` in `output`, for
    files directly in /lib/TRIPLET or /usr/lib/TRIPLET; the first line that
    names a soname wins, and of several packages on a line the first. Lines
    of diversions and paths elsewhere are skipped."""
    pattern = re.compile(r"^(?:/usr)?/lib/" + re.escape(triplet) + r"/([^/]+)$")
    found = {}
    for line in output.splitlines():
        packages, sep, path = line.partition(": ")
        if not sep or " " in packages.replace(", ", ","):
            continue  # "diversion by X from: ..." and such
        match = pattern.match(path)
        if match is None:
            continue
        package = packages.split(",")[0].strip().split(":")[0]
        found.setdefault(match.group(1), package)
    return found


def library_packages(arch, triplets, sonames, dpkg_search):
    """Returns {soname: "package:arch"} for each of `sonames`.

    The build's libraries are installed on this machine, which tells the
    package; a foreign architecture's library that is not installed is taken
    from the package of the same name that holds it for this machine's
    architecture. So `triplets` is the target's multiarch triplet, then this
    machine's. `dpkg_search(patterns)` returns dpkg -S's output for the
    patterns (one query per triplet: each reads the whole package database).
    Raises PackageError naming a library that no package holds."""
    found = {}
    for triplet in triplets:
        wanted = [s for s in sonames if s not in found]
        if not wanted:
            break
        holders = holders_from_dpkg(dpkg_search([f"*/{triplet}/{s}" for s in wanted]), triplet)
        for soname in wanted:
            if soname in holders:
                found[soname] = f"{holders[soname]}:{arch}"
    for soname in sonames:
        if soname not in found:
            raise PackageError(f"{arch}: no installed package holds {soname}")
    return {s: found[s] for s in sonames}


def dpkg_search(patterns):
    """Runs dpkg -S on `patterns`; a pattern that matches nothing is no error.
    Each query reads the whole package database, which does not change while
    the images are built, so a query asked again (the second build's) is
    answered from memory."""
    return _dpkg_search(tuple(patterns))


@functools.lru_cache(maxsize=None)
def _dpkg_search(patterns):
    return subprocess.run(["dpkg", "-S", *patterns], capture_output=True, text=True).stdout


def parse_print_uris(output):
    """Returns the .deb file names from `apt-get download --print-uris`."""
    files = []
    for line in output.splitlines():
        fields = line.split()
        if len(fields) >= 2 and fields[0].startswith("'"):
            files.append(fields[1])
    return files


def _deb_field(path, field):
    return subprocess.run(["dpkg-deb", "-f", path, field], check=True,
                          capture_output=True, text=True).stdout.strip()


class Unpacker:
    """Downloads the candidate versions of Debian architecture `arch`'s
    packages into `debs` (kept between runs) and unpacks each in
    `into`/<name>, noting "name:arch version" of each for the image's
    package list.

    apt reads only that architecture's package lists, and keeps its cache of
    them in `cache` (a folder): with every architecture dpkg knows, and with
    no cache, which Debian's container images turn off, each call of apt
    would parse every list again, some seconds each."""

    def __init__(self, arch, debs, into, cache):
        self.debs = debs
        self.into = into
        self.dirs = {}  # requested name (name or name:arch) -> its directory
        self.listed = []
        os.makedirs(debs, exist_ok=True)
        os.makedirs(into, exist_ok=True)
        os.makedirs(cache, exist_ok=True)
        self.apt = ["apt-get", "-o", f"APT::Architecture={arch}", "-o", f"APT::Architectures::={arch}",
                    "-o", f"Dir::Cache::pkgcache={os.path.abspath(cache)}/{arch}.bin",
                    "-o", "Dir::Cache::srcpkgcache="]

    def unpack(self, names):
        wanted = [n for n in dict.fromkeys(names) if n not in self.dirs]
        if not wanted:
            return
        run = subprocess.run([*self.apt, "download", "--print-uris", *wanted],
                             capture_output=True, text=True)
        files = parse_print_uris(run.stdout)
        if run.returncode != 0 or len(files) != len(wanted):
            raise PackageError(f"apt cannot download all of {' '.join(wanted)}: {run.stderr.strip()}")
        if any(not os.path.isfile(os.path.join(self.debs, f)) for f in files):
            # apt's download user cannot write into a root-owned build tree.
            user = subprocess.run(["id", "-un"], capture_output=True, text=True).stdout.strip()
            got = subprocess.run([*self.apt, "-o", f"APT::Sandbox::User={user}", "download", "-qq",
                                  *wanted], cwd=self.debs, stdout=subprocess.DEVNULL)
            if got.returncode != 0:
                raise PackageError(f"apt cannot download {' '.join(wanted)}")
        for f in files:
            deb = os.path.join(self.debs, f)
            package = _deb_field(deb, "Package")
            target = os.path.join(self.into, package)
            os.makedirs(target, exist_ok=True)
            subprocess.run(["dpkg-deb", "-x", deb, target], check=True)
            self.listed.append(f"{package}:{_deb_field(deb, 'Architecture')} {_deb_field(deb, 'Version')}")
        for name in wanted:
            self.dirs[name] = os.path.join(self.into, name.split(":")[0])


def take(package_dir, path, root, max_links=10):
    """Copies `path` (relative, as the package holds it) from the unpacked
    package `package_dir` into `root`, and with a symbolic link the file it
    points to, in turn. Returns the relative path of the file at the end of
    the links. Raises PackageError for a missing file or a chain of more
    than `max_links` links."""
    for _ in range(max_links):
        source = os.path.join(package_dir, path)
        if not os.path.lexists(source):
            raise PackageError(f"{package_dir} has no {path}")
        target = os.path.join(root, path)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        if os.path.lexists(target):
            os.remove(target)
        if not os.path.islink(source):
            shutil.copyfile(source, target)
            os.chmod(target, os.stat(source).st_mode & 0o7777)
            return path
        link = os.readlink(source)
        os.symlink(link, target)
        joined = link if link.startswith("/") else posixpath.join(posixpath.dirname(path), link)
        path = posixpath.normpath("/" + joined).lstrip("/")
    raise PackageError(f"{package_dir}: too many links from {path}")


def find_loader(package_dir, interpreter):
    """Returns the relative path at which the unpacked C library package
    holds the loader that programs name as `interpreter`: that path, or the
    same under usr/, where Debian 13's packages keep every file (a system's
    /lib is base-files' link to usr/lib). Raises PackageError when it holds
    neither."""
    path = interpreter.lstrip("/")
    for candidate in (path, "usr/" + path):
        if os.path.lexists(os.path.join(package_dir, candidate)):
            return candidate
    raise PackageError(f"{package_dir} has no {path}")


def find_library(package_dir, triplet, soname):
    """Returns the relative path of `soname` in a TRIPLET folder of the
    unpacked package, the first in name order, or None."""
    hits = []
    for dirpath, dirnames, filenames in os.walk(package_dir):
        dirnames.sort()
        if os.path.basename(dirpath) == triplet:
            links = [d for d in dirnames if os.path.islink(os.path.join(dirpath, d))]
            for name in filenames + links:
                if name == soname:
                    hits.append(os.path.relpath(os.path.join(dirpath, name), package_dir))
    return sorted(hits)[0] if hits else None


def ca_bundle(certificates_dir):
    """Returns the CA bundle update-ca-certificates writes from the .crt
    files under `certificates_dir`: each in byte order of its path, ending
    in a line feed."""
    names = []
    for dirpath, _, filenames in os.walk(certificates_dir):
        for name in filenames:
            if name.endswith(".crt"):
                names.append(os.path.relpath(os.path.join(dirpath, name), certificates_dir))
    out = bytearray()
    for name in sorted(names, key=os.fsencode):
        with open(os.path.join(certificates_dir, name), "rb") as f:
            data = f.read()
        out += data
        if data and not data.endswith(b"\n"):
            out += b"\n"
    return bytes(out)
