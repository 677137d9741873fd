"""Debian's side: which package holds a library, and getting packages'
files (apt-get download, dpkg-deb) into a root without installing them.

    python3 -m imagebuild.packages unpack ARCH ROOT --debs DIR [options] NAME...

unpacks into ROOT the named packages of Debian architecture ARCH and every
one they need, as apt resolves them for an empty system (tools/cross and
tools/bundle run it; `--help` lists the options);

    python3 -m imagebuild.packages deb-src one-line|deb822

prints the entries for source packages that tools/windows adds to apt's."""

import argparse
import functools
import glob
import os
import posixpath
import re
import shutil
import subprocess
import sys
import tempfile

from . import cli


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


def architecture_options(arch):
    """Returns apt's options that make it see Debian architecture `arch`
    alone, whatever this machine's own."""
    return ["-o", f"APT::Architecture={arch}", "-o", f"APT::Architectures::={arch}"]


def download_as_this_user(apt, names, into):
    """Runs `apt` (the command up to its action) to download the packages
    `names` into the folder `into`; returns whether apt succeeded. apt's
    download user cannot write into a root-owned build tree, so apt runs
    its download as the user running this."""
    user = subprocess.run(["id", "-un"], capture_output=True, text=True).stdout.strip()
    got = subprocess.run([*apt, "-o", f"APT::Sandbox::User={user}", "download", "-qq", *names],
                         cwd=into, stdout=subprocess.DEVNULL)
    return got.returncode == 0


def parse_simulated_install(output):
    """Returns "name=version" for each package that `apt-get -s install`
    says it would install, in its order."""
    return [f"{m.group(1)}={m.group(2)}"
            for m in re.finditer(r"^Inst (\S+) \((\S+) ", output, re.MULTILINE)]


def closure(arch, names):
    """Returns "name=version" for each package that apt would install on an
    empty system of Debian architecture `arch` to install the packages
    `names` (without recommends): the packages and every one they need, at
    the candidate versions apt knows. The build machine's installed packages
    play no part, so the result is the same whatever is installed here, as
    long as dpkg knows the architecture (its package lists are then
    fetched). Raises PackageError when apt finds none."""
    with tempfile.TemporaryDirectory() as state:
        status = os.path.join(state, "status")
        open(status, "w").close()
        run = subprocess.run(["apt-get", "-s", "-o", f"Dir::State::Status={status}", *architecture_options(arch),
                              "install", "--no-install-recommends", *names], stdout=subprocess.PIPE, text=True)
    wanted = parse_simulated_install(run.stdout)
    if not wanted:
        raise PackageError(f"apt finds no {arch} packages for {' '.join(names)}")
    return wanted


def deb_file_names(wanted, arch):
    """Returns the file names that apt download gives the package
    "name=version" `wanted`: for architecture `arch`, then for all (the
    epoch's colon written %3a)."""
    name, _, version = wanted.partition("=")
    version = version.replace(":", "%3a")
    return [f"{name}_{version}_{arch}.deb", f"{name}_{version}_all.deb"]


def download(arch, debs, wanted):
    """Downloads the packages `wanted`, "name=version" each, of architecture
    `arch` into the folder `debs`; returns the path of each file, in the
    order given. Raises PackageError when apt fails or leaves no file."""
    os.makedirs(debs, exist_ok=True)
    if not download_as_this_user(["apt-get", *architecture_options(arch)], wanted, debs):
        raise PackageError(f"apt cannot download {' '.join(wanted)}")
    files = []
    for w in wanted:
        found = [os.path.join(debs, f) for f in deb_file_names(w, arch) if os.path.isfile(os.path.join(debs, f))]
        if not found:
            raise PackageError(f"apt downloaded no file for {w}")
        files.append(found[0])
    return files


def link_usr_folders(root):
    """Makes in `root` the links /bin, /sbin, /lib and /lib64 to the same
    under usr/, as base-files does, where the packages filled usr's folder
    but not the top one: Debian 13's packages hold their files under /usr
    only, and no library package makes the links."""
    for folder in ("bin", "sbin", "lib", "lib64"):
        if os.path.isdir(os.path.join(root, "usr", folder)) and not os.path.lexists(os.path.join(root, folder)):
            os.symlink(f"usr/{folder}", os.path.join(root, folder))


def prepare_for_emulator(root, loader, arch):
    """Readies the unpacked `root` for the user-mode emulator's -L, which
    puts the tree before the loader's path but not before the target of a
    link: the loader `loader` (absolute, as programs name it), when an
    absolute link such as ppc64el's /lib64/ld64.so.2, is made relative so
    that it stays inside the tree; and an empty /etc/ld.so.cache, which the
    loader ignores, so that the emulator does not hand it the build
    machine's (for i386, naming the machine's own 32-bit libraries in
    /lib32). Raises PackageError when no package of Debian architecture
    `arch` holds the loader."""
    link_usr_folders(root)
    place = root + loader
    if not os.path.islink(place):
        raise PackageError(f"no {arch} package holds {loader}")
    target = os.readlink(place)
    if target.startswith("/"):
        os.remove(place)
        os.symlink(os.path.relpath(root + target, os.path.dirname(place)), place)
    os.makedirs(os.path.join(root, "etc"), exist_ok=True)
    open(os.path.join(root, "etc", "ld.so.cache"), "w").close()


def deb_src_lines(text):
    """Returns the one-line entries "deb-src ..." for the Debian binary
    entries ("deb ...", naming debian) of the sources.list text `text`: the
    same archives and suites, for source packages."""
    return [f"deb-src {line[4:]}" for line in text.splitlines() if re.match(r"deb .*debian", line)]


def deb_src_stanzas(text):
    """Returns the deb822 stanzas for source packages made from those of the
    .sources text `text` (stanzas apart by blank lines) whose Types include
    deb and whose URIs name debian: the same stanza, its Types deb-src."""
    stanzas = [s for s in re.split(r"\n\n+", text) if s.strip("\n")]
    return [re.sub(r"Types:[^\n]*", "Types: deb-src", s.strip("\n"), count=1) for s in stanzas
            if re.search(r"Types:[ a-z-]*deb([ \n]|$)", s) and re.search(r"URIs:[^\n]*debian", s)]


def read_all(paths):
    """Returns the texts of the files `paths` that can be read, one after
    the other."""
    text = ""
    for path in paths:
        try:
            with open(path) as f:
                text += f.read()
        except OSError:
            pass
    return text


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
        self.apt = ["apt-get", *architecture_options(arch),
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
            if not download_as_this_user(self.apt, wanted, self.debs):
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


def unpack_closure(args):
    """The `unpack` command: see main's options."""
    wanted = [w for w in closure(args.arch, args.names) if w.partition("=")[0] not in args.leave_out]
    files = download(args.arch, args.debs, wanted)
    shutil.rmtree(args.root, ignore_errors=True)
    os.makedirs(args.root)
    for deb in files:
        subprocess.run(["dpkg-deb", "-x", deb, args.root], check=True)
    if args.list:
        with open(args.list, "w") as f:
            f.writelines(f"{w}\n" for w in wanted)
    if args.emulated_loader:
        prepare_for_emulator(args.root, args.emulated_loader, args.arch)
    for deb in files:
        print(deb)


def main(argv):
    parser = argparse.ArgumentParser(prog="python3 -m imagebuild.packages")
    commands = parser.add_subparsers(dest="command", required=True)
    unpack = commands.add_parser("unpack", help="unpack packages and all they need into one root, "
                                 "and print the path of each downloaded file")
    unpack.add_argument("arch", help="the Debian architecture")
    unpack.add_argument("root", help="the root, emptied first")
    unpack.add_argument("names", nargs="+", help="the packages")
    unpack.add_argument("--debs", required=True, help="where the packages are downloaded")
    unpack.add_argument("--leave-out", action="append", default=[], metavar="NAME",
                        help="a package needed but not unpacked (repeatable)")
    unpack.add_argument("--list", help='the file to write "name=version" of each package unpacked into')
    unpack.add_argument("--emulated-loader", metavar="LOADER",
                        help="ready the root for the emulator's -L, with the loader at LOADER")
    deb_src = commands.add_parser("deb-src", help="print apt's entries for the source packages of the "
                                  "Debian archives and suites that this machine's apt reads")
    deb_src.add_argument("form", choices=("one-line", "deb822"),
                         help="of the entries in sources.list and *.list, or in *.sources")
    args = parser.parse_args(argv)
    if args.command == "deb-src":
        if args.form == "one-line":
            lists = ["/etc/apt/sources.list", *sorted(glob.glob("/etc/apt/sources.list.d/*.list"))]
            print("\n".join(deb_src_lines(read_all(lists))))
        else:
            stanzas = deb_src_stanzas(read_all(sorted(glob.glob("/etc/apt/sources.list.d/*.sources"))))
            print("\n\n".join(stanzas))
        return 0
    try:
        unpack_closure(args)
    except PackageError as e:
        return cli.fail(e)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
