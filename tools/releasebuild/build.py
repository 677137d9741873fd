"""Assembles tarnvik's release, dist/: the folder a maintainer uploads as it
is to any static HTTPS host.

    tools/release [--out OUT] ([--gnupghome HOME] [--key KEY] | --throwaway-key) [--passphrase-file FILE]
                  [--deb FILE]... [--bundle FILE]... [--image FILE] [--exe FILE] [--win-deps DIR]

It builds nothing: it takes the artefacts that tools/package, tools/cross,
tools/bundle, tools/image and tools/windows left. With none named, it takes
a whole release from their build folders: for each Debian release of
tools/lib/debian-releases.tsv, a .deb for each of its architectures, built
in the checkout for the release this machine runs and in build-SUITE/ (by
tools/in-release SUITE) for any other; a bundle for every architecture of
tools/lib/platforms.tsv; the image and tarnvik.exe. It fails naming each
that is missing and the command that makes it. With some named, the
release holds those alone. Every .deb must be a build of VERSION for a
Debian release of the table, versioned VERSION+debN, one per release and
architecture.

OUT (default dist/ in the checkout) then holds:
  the .deb files, the bundles and the image archive, as they are;
  tarnvik-VERSION-windows-amd64.zip: tarnvik.exe, LICENSE, README.txt,
    run.cmd, tarnvik-task.xml (Task Scheduler) and licences/, the copyright
    files of what is linked into tarnvik.exe;
  ARTEFACT.spdx.json: an SPDX 2.3 document for each bundle, the image and
    the zip, listing the Debian packages in it from their .deb files (in
    the folder debs/ beside a bundle or the image, where tools/bundle and
    tools/image download them), from the sources tools/windows built
    (--win-deps, default TARNVIK_WIN_DEPS or build-win/deps) and from the
    installed mingw-w64 packages;
  apt/: an APT repository of the .deb files with one suite per Debian
    release they are built for (dists/bookworm for Debian 12, dists/trixie
    for Debian 13, component main), each with signed InRelease and
    Release.gpg, one pool for all, and the public key,
    apt/tarnvik-archive-keyring.gpg, for apt's signed-by (without .deb
    files, the key is tarnvik-archive-keyring.gpg beside SHA256SUMS);
  THROWAWAY-KEY, with --throwaway-key alone: a short text saying that the
    release is for testing only;
  SHA256SUMS over every file but the signatures, and SHA256SUMS.asc.

Signed with the secret key KEY of the gpg home HOME (either may be left
out when the other says enough). Without either it refuses to run, unless
--throwaway-key asks for a test release: signed with a key made for the
run and deleted after it, marked by THROWAWAY-KEY (listed in SHA256SUMS, so
the signature covers the mark), which tools/release-check refuses unless
told otherwise. Every date in it is
SOURCE_DATE_EPOCH, else the last commit's time, so the same inputs give the
same SHA256SUMS. An earlier release in OUT is replaced once the new one is
whole; an OUT that holds anything else is refused.
"""

import argparse
import contextlib
import os
import shutil
import subprocess
import sys
import tempfile
import time

from imagebuild.platforms import PLATFORMS
from imagebuild.releases import RELEASES, ReleaseError, host_release, release_of
from imagebuild.version import VersionError, read_version

from . import apt, control, spdx, tree, windows
from .artefacts import ArtefactError, bundle_package_list, image_package_lists
from .components import ComponentError, DebFolder, InstalledToolchain, parse_package_list, source_component
from .inputs import InputError, Inputs, check_given, discover
from .signing import THROWAWAY_MARKER, THROWAWAY_TEXT, Signer, SigningError, throwaway_home, verify

# The checkout.
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# What the static link of tarnvik.exe takes from the compiler's packages:
# libstdc++, libgcc and the mingw-w64 C run-time with winpthreads.
WINDOWS_COMPILER = "x86_64-w64-mingw32-g++-posix"
WINDOWS_RUNTIME = ("libstdc++.a", "libgcc.a", "libgcc_eh.a", "libwinpthread.a", "libmingw32.a", "libmingwex.a",
                   "libmsvcrt.a", "crt2.o")
# The libraries tools/windows builds from Debian's sources into tarnvik.exe.
WINDOWS_SOURCES = ("curl", "utf8proc")

THROWAWAY_WARNING = """\
******************************************************************************
WARNING: --throwaway-key: this release is signed with a throwaway key made
for this run and deleted after it, and marked so in THROWAWAY-KEY: it is
for testing only. Do not publish it.
******************************************************************************"""
NO_KEY = ("no signing key: give the maintainer's key with --key and/or --gnupghome, "
          "or --throwaway-key for a test release")


class Failure(Exception):
    pass


def say(text, stream=None):
    """Prints each line of `text` under the tool's name, on `stream` or
    standard error."""
    for line in text.splitlines():
        print(f"tools/release: {line}", file=stream or sys.stderr, flush=True)


def release_epoch(environ):
    """Returns SOURCE_DATE_EPOCH, else the last commit's time."""
    value = environ.get("SOURCE_DATE_EPOCH")
    if value is not None:
        if not value.isdigit():
            raise Failure(f"SOURCE_DATE_EPOCH is not a number of seconds: {value!r}")
        return int(value)
    return int(subprocess.run(["git", "log", "-1", "--format=%ct"], check=True, capture_output=True,
                              text=True).stdout)


def deb_fields(path):
    result = subprocess.run(["dpkg-deb", "--field", path], capture_output=True, text=True)
    if result.returncode != 0:
        raise Failure(f"{path}: not a Debian package: {result.stderr.strip()}")
    return control.paragraphs(result.stdout)[0]


def debs_by_release(paths, version):
    """Returns {suite: {architecture: path}} of tarnvik's packages `paths`:
    each must be a build of `version` for a Debian release of the table
    (VERSION+debN), one per release and architecture."""
    found = {}
    for path in paths:
        fields = deb_fields(path)
        if fields.get("Package") != "tarnvik":
            raise Failure(f"{path}: {fields.get('Package')} {fields.get('Version')}, not tarnvik")
        try:
            suite = release_of(fields.get("Version", ""), version).suite
        except ReleaseError as e:
            raise Failure(f"{path}: {e}") from e
        arch = fields["Architecture"]
        if arch in found.setdefault(suite, {}):
            raise Failure(f"two {suite} {arch} packages: {found[suite][arch]} and {path}")
        found[suite][arch] = path
    return found


class Release:
    """Writes one release into `stage` from `inputs`."""

    def __init__(self, stage, inputs, version, epoch, signer, toolchain, throwaway=False):
        self.stage = stage
        self.throwaway = throwaway
        self.inputs = inputs
        self.version = version
        self.epoch = epoch
        self.signer = signer
        self.toolchain = toolchain
        with open(os.path.join(ROOT, "LICENSE")) as f:
            self.licence = f.read()
        self.copyright = next((l.strip() for l in self.licence.splitlines() if l.startswith("Copyright")),
                              "NOASSERTION")

    def copy_in(self, path):
        """Copies the input `path` into the release; returns its name there."""
        name = os.path.basename(path)
        if os.path.lexists(os.path.join(self.stage, name)):
            raise Failure(f"two inputs named {name}")
        shutil.copyfile(path, os.path.join(self.stage, name))
        return name

    def sbom(self, artefact, purpose, components):
        path = os.path.join(self.stage, artefact)
        document = spdx.document(artefact, tree.file_sha256(path), self.version, purpose, components, self.epoch,
                                 self.copyright)
        with open(path + ".spdx.json", "wb") as f:
            f.write(document)

    def components(self, folder, text, where):
        debs = DebFolder(folder)
        try:
            return [debs.component(*entry) for entry in parse_package_list(text)]
        except ComponentError as e:
            raise Failure(f"{where}: {e} (its packages are read from the .deb files that built it, in {folder}: "
                          "build it again to fetch them)") from e

    def add_bundle(self, path):
        name = self.copy_in(path)
        components = self.components(os.path.join(os.path.dirname(path), "debs"), bundle_package_list(path), path)
        self.sbom(name, "ARCHIVE", components)

    def add_image(self, path):
        name = self.copy_in(path)
        components = []
        for platform, text in image_package_lists(path):
            components += self.components(os.path.join(os.path.dirname(path), "debs"), text, f"{path} ({platform})")
        self.sbom(name, "CONTAINER", components)

    def add_windows(self, exe):
        src = os.path.join(self.inputs.win_deps, "src")
        try:
            components = [source_component(src, name) for name in WINDOWS_SOURCES]
            components += self.toolchain.components(WINDOWS_RUNTIME)
        except ComponentError as e:
            raise Failure(f"the Windows build's libraries: {e} (run tools/windows)") from e
        with open(exe, "rb") as f:
            entries = [("tarnvik.exe", f.read()), ("LICENSE", self.licence.encode())]
        entries += windows.documents(self.version)
        entries += [(f"licences/{c.name}.txt", c.copyright.encode()) for c in components]
        top = f"tarnvik-{self.version}-windows-amd64"
        windows.write_zip(os.path.join(self.stage, top + ".zip"), top, entries, self.epoch)
        self.sbom(top + ".zip", "ARCHIVE", components)

    def write(self):
        debs = debs_by_release(self.inputs.debs, self.version)
        for path in self.inputs.debs:
            self.copy_in(path)
        for path in self.inputs.bundles:
            self.add_bundle(path)
        if self.inputs.image:
            self.add_image(self.inputs.image)
        if self.inputs.exe:
            self.add_windows(self.inputs.exe)
        if debs:
            apt_dir = os.path.join(self.stage, "apt")
            apt.build(apt_dir, debs, self.version, self.epoch, self.signer)
            apt.check(apt_dir)
            keyring = os.path.join(apt_dir, apt.KEYRING)
        else:
            keyring = os.path.join(self.stage, apt.KEYRING)
            self.signer.export(keyring)
        if self.throwaway:
            with open(os.path.join(self.stage, THROWAWAY_MARKER), "w") as f:
                f.write(THROWAWAY_TEXT)
        sums = os.path.join(self.stage, "SHA256SUMS")
        text = tree.sha256sums(self.stage)
        with open(sums, "w") as f:
            f.write(text)
        self.signer.sign(sums, sums + ".asc")
        verify(keyring, sums + ".asc", sums)
        tree.settle(self.stage, self.epoch)
        return text


def parse_args(argv):
    parser = argparse.ArgumentParser(prog="tools/release", description="Assembles the release folder.")
    parser.add_argument("--out", metavar="OUT", help="the release folder (default: dist in the checkout)")
    parser.add_argument("--gnupghome", metavar="HOME", help="the gpg home of the signing key")
    parser.add_argument("--key", help="the signing key's id, fingerprint or user id")
    parser.add_argument("--throwaway-key", action="store_true",
                        help="sign with a key made for this run: a release for testing only")
    parser.add_argument("--passphrase-file", metavar="FILE", help="the file that holds the key's passphrase")
    parser.add_argument("--deb", action="append", default=[], metavar="FILE", help="a .deb of tarnvik (repeatable)")
    parser.add_argument("--bundle", action="append", default=[], metavar="FILE", help="a portable bundle (repeatable)")
    parser.add_argument("--image", metavar="FILE", help="the OCI image archive")
    parser.add_argument("--exe", metavar="FILE", help="tarnvik.exe")
    parser.add_argument("--win-deps", metavar="DIR", default=os.environ.get("TARNVIK_WIN_DEPS", "build-win/deps"),
                        help="where tools/windows built its libraries")
    args = parser.parse_args(argv)
    if args.throwaway_key and (args.gnupghome or args.key):
        parser.error("--throwaway-key signs with a key of its own: leave out --key and --gnupghome")
    # Paths are the caller's; the work is done from the checkout.
    for name in ("out", "gnupghome", "passphrase_file", "image", "exe", "win_deps"):
        if getattr(args, name):
            setattr(args, name, os.path.abspath(getattr(args, name)))
    args.deb = [os.path.abspath(p) for p in args.deb]
    args.bundle = [os.path.abspath(p) for p in args.bundle]
    return args


@contextlib.contextmanager
def signer_for(args):
    if not args.throwaway_key:
        yield Signer(args.gnupghome, args.key, args.passphrase_file)
        return
    say(THROWAWAY_WARNING)
    with throwaway_home() as home:
        yield Signer(home)


def check_out(out):
    """Refuses an output folder that holds anything but an earlier release."""
    if os.path.lexists(out) and (not os.path.isdir(out) or os.path.islink(out) or (
            os.listdir(out) and not os.path.isfile(os.path.join(out, "SHA256SUMS")))):
        raise Failure(f"{out} holds something other than a release (no SHA256SUMS): "
                      "remove it or choose another --out")


def replace(stage, out):
    old = None
    if os.path.lexists(out):
        old = tempfile.mkdtemp(prefix=f".{os.path.basename(out)}-old-", dir=os.path.dirname(out))
        os.rename(out, os.path.join(old, "release"))
    os.rename(stage, out)
    if old:
        shutil.rmtree(old)


def main(argv):
    args = parse_args(argv)
    if not (args.gnupghome or args.key or args.throwaway_key):
        say(NO_KEY)
        return 2
    os.chdir(ROOT)
    args.out = args.out or os.path.abspath("dist")
    os.umask(0o022)
    started = time.monotonic()
    inputs = Inputs(debs=args.deb, bundles=args.bundle, image=args.image, exe=args.exe, win_deps=args.win_deps)
    stage = None
    try:
        version = read_version()
        epoch = release_epoch(os.environ)
        check_out(args.out)
        if inputs.given():
            check_given(inputs)
        else:
            inputs = discover(version, list(PLATFORMS), args.win_deps, RELEASES, host_release())
        with signer_for(args) as signer:
            os.makedirs(os.path.dirname(args.out), exist_ok=True)
            stage = tempfile.mkdtemp(prefix=f".{os.path.basename(args.out)}-new-", dir=os.path.dirname(args.out))
            sums = Release(stage, inputs, version, epoch, signer, InstalledToolchain(WINDOWS_COMPILER),
                           args.throwaway_key).write()
            replace(stage, args.out)
            stage = None
            fingerprint = signer.fingerprint
    except (Failure, InputError, ArtefactError, ComponentError, SigningError, VersionError, apt.RepositoryError,
            OSError, subprocess.CalledProcessError) as e:
        say(str(e))
        return 1
    finally:
        if stage:
            shutil.rmtree(stage, ignore_errors=True)
    for line in sums.splitlines():
        name = line.split("  ", 1)[1]
        if "/" not in name:
            print(f"{name}: {os.path.getsize(os.path.join(args.out, name))} bytes")
    print(f"signed by {fingerprint}")
    print(f"SHA256SUMS: {tree.file_sha256(os.path.join(args.out, 'SHA256SUMS'))}")
    say(f"wrote {args.out}, {len(tree.files(args.out))} files, in {time.monotonic() - started:.0f} s", sys.stdout)
    if args.throwaway_key:
        say(THROWAWAY_WARNING)
    return 0
