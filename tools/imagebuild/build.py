"""Builds tarnvik's container image without a container daemon and tests it.

    tools/image            the amd64 image
    tools/image ARCH       the image for Debian architecture ARCH: arm64,
                           armhf, armel, i386, ppc64el or s390x (its program
                           from tools/cross)
    tools/image all        all seven, in one multi-platform index

Writes build-image/tarnvik-<version>-oci.tar, an OCI image layout in a tar
archive (`docker load`, `podman load`, `skopeo copy oci-archive:...`). Each
image holds the program, the container entrypoint, the shared libraries they
load taken from Debian's packages (the candidate versions apt knows, so a
rebuild after `apt-get update` takes Debian's security updates), the CA
bundle from ca-certificates, the copyright files of those packages and
tarnvik's own (its licence, in /usr/share/doc/tarnvik/copyright), and a
passwd and group entry for the unprivileged user 65532 that it runs as.
Nothing else: no shell, no package manager. /usr/share/tarnvik/debian-packages
in the image lists the packages and their versions.

The same commit and the same package versions give the same bytes: every
file is dated at the last commit's time, owned by 0:0 and stored in name
order, and gzip leaves out names and times.

Then it checks every image it built: its configuration, its file list, the
programs' protections (hardening-check), and the unpacked root at work: one
whole tick through the entrypoint as the image's user in a chroot, and the
entrypoint's refusals (tests/image/image_test.cc, as root). The images for
other processors first start their program and entrypoint under qemu with
the image's own loader and libraries, then run the same test with each
program started under qemu inside the chroot (checks.emulate_in_root).

Last it builds the archive again from the same programs and packages and
fails unless every digest is the same (TARNVIK_IMAGE_REBUILD=0 skips this).
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

from . import checks, layers, oci
from .closure import ClosureError
from .elf import ElfError
from .packages import PackageError, Unpacker
from .platforms import PLATFORMS
from .releases import IMAGE_RELEASE
from .root import assemble_base
from .version import VersionError, read_version

OUT = "build-image"
# What `tools/image NAME` builds, in the index's order.
CHOICES = {**{arch: [arch] for arch in IMAGE_RELEASE.architectures},
           "all": [arch for arch in PLATFORMS if arch in IMAGE_RELEASE.architectures]}


class Failure(Exception):
    pass


def fail(message):
    raise Failure(message)


def run(*args, **kwargs):
    kwargs.setdefault("check", True)
    return subprocess.run(list(args), **kwargs)


def output(*args):
    return run(*args, capture_output=True, text=True).stdout.strip()


def as_root(args):
    return args if os.geteuid() == 0 else ["sudo", *args]


class Sources:
    """Where one architecture's programs come from, built on demand."""

    def __init__(self, platform):
        self.platform = platform
        if platform.debian == "amd64":
            self.build = f"{OUT}/amd64/build"
        else:
            self.build = os.environ.get(f"TARNVIK_CROSS_{platform.debian.upper()}_BUILD",
                                        f"build-cross-{platform.debian}")

    def make(self):
        if self.platform.debian == "amd64":
            # The native build: the program, the entrypoint and the image
            # test. Source paths are mapped to "." so that the checkout's
            # place leaves no trace.
            run("cmake", "--preset", "image-amd64", stdout=subprocess.DEVNULL)
            run("cmake", "--build", "--preset", "image-amd64", "-j2", "--target",
                "tarnvik", "tarnvik-entrypoint", "tarnvik_image_test", "tarnvik_emulated_exec")
            return
        # Another architecture's program comes from tools/cross, which
        # builds the program and the entrypoint alone here when the build is
        # missing; the entrypoint is built in the same tree.
        if not os.access(f"{self.build}/tarnvik", os.X_OK):
            if not os.access("tools/cross", os.X_OK):
                fail(f"no {self.platform.debian} build in {self.build} and no tools/cross to make one")
            run("tools/cross", self.platform.debian, env={**os.environ, "TARNVIK_CROSS_PROGRAM_ONLY": "1"})
        run("cmake", "--build", self.build, "-j2", "--target", "tarnvik-entrypoint")


class Builder:
    def __init__(self, arches):
        self.platforms = [PLATFORMS[a] for a in arches]
        try:
            self.version = read_version()
        except VersionError as e:
            fail(str(e))
        self.revision = output("git", "rev-parse", "HEAD")
        self.epoch = int(output("git", "log", "-1", "--format=%ct"))
        self.created = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(self.epoch))
        source = os.environ.get("TARNVIK_IMAGE_SOURCE")
        if source is None:
            remote = run("git", "remote", "get-url", "origin", check=False, capture_output=True, text=True)
            source = remote.stdout.strip() if remote.returncode == 0 else "https://example.org/tarnvik"
        self.source = oci.without_userinfo(source)
        self.name = f"tarnvik:{self.version}"
        self.archive = f"{OUT}/tarnvik-{self.version}-oci.tar"
        self.layout = f"{OUT}/layout"
        self.native_triplet = output("dpkg-architecture", "-qDEB_HOST_MULTIARCH")
        self.index_entries = []
        self.docker_entries = []
        self.packages = {}

    def blob(self, data):
        """Stores `data` as a blob; returns its digest and size."""
        digest = layers.sha256(data)
        with open(f"{self.layout}/blobs/sha256/{digest.removeprefix('sha256:')}", "wb") as f:
            f.write(data)
        return digest, len(data)

    def image(self, platform, build):
        arch = platform.debian
        where = f"{OUT}/{arch}"
        for d in ("app", "base", "packages"):
            shutil.rmtree(f"{where}/{d}", ignore_errors=True)
        os.makedirs(f"{where}/app/usr/bin")
        os.makedirs(f"{where}/base")
        strip = platform.strip(self.native_triplet)
        for program in ("tarnvik", "tarnvik-entrypoint"):
            run(strip, "--strip-all", "-o", f"{where}/app/usr/bin/{program}", f"{build}/{program}")
        run("install", "-D", "-m", "0644", f"{build}/packaging/copyright",
            f"{where}/app/usr/share/doc/tarnvik/copyright")
        unpacker = Unpacker(arch, f"{OUT}/debs", f"{where}/packages", f"{OUT}/apt-cache")
        assemble_base(platform, self.native_triplet,
                      [f"{where}/app/usr/bin/tarnvik", f"{where}/app/usr/bin/tarnvik-entrypoint"],
                      f"{where}/base", unpacker)
        self.packages[arch] = unpacker.listed
        with open(f"{where}/packages.list", "w") as f:
            f.writelines(f"{line}\n" for line in unpacker.listed)

        base = layers.Layer(f"{where}/base", self.epoch)
        app = layers.Layer(f"{where}/app", self.epoch)
        for layer in (base, app):
            self.blob(layer.data)
        config = oci.config(platform, self.created, self.version, self.revision, self.source,
                            [base.diff_id, app.diff_id])
        config_digest, config_size = self.blob(config)
        manifest = oci.manifest(config_digest, config_size, [(base.digest, base.size), (app.digest, app.size)])
        manifest_digest, manifest_size = self.blob(manifest)
        self.index_entries.append((manifest_digest, manifest_size, platform))
        self.docker_entries.append((config_digest, f"{self.name}-{arch}", [base.digest, app.digest]))
        print(f"{arch}: layers {base.digest} ({base.size} bytes) {app.digest} ({app.size} bytes)", flush=True)

    def write_archive(self):
        index_digest, index_size = self.blob(oci.index(self.index_entries))
        for name, data in [("index.json", oci.layout_index(index_digest, index_size, self.name)),
                           ("manifest.json", oci.docker_manifest(self.docker_entries)),
                           ("oci-layout", oci.OCI_LAYOUT)]:
            with open(f"{self.layout}/{name}", "wb") as f:
                f.write(data)
        with open(self.archive, "wb") as f:
            layers.write_tar(f, self.layout, ["oci-layout", "index.json", "manifest.json", "blobs"], self.epoch)

    def build_all(self):
        self.index_entries = []
        self.docker_entries = []
        self.packages = {}
        shutil.rmtree(self.layout, ignore_errors=True)
        if os.path.exists(self.archive):
            os.remove(self.archive)
        os.makedirs(f"{self.layout}/blobs/sha256")
        for platform in self.platforms:
            sources = Sources(platform)
            sources.make()
            self.image(platform, sources.build)
        self.write_archive()

    def check_all(self):
        with tempfile.TemporaryDirectory() as work:
            # Reads the archive as podman does, and every blob against its digest.
            if run("skopeo", "copy", "-q", "--all", f"oci-archive:{self.archive}", f"oci:{work}/copy:check",
                   check=False, stdout=subprocess.DEVNULL).returncode != 0:
                fail(f"skopeo cannot read {self.archive}")
            for platform in self.platforms:
                self.check(platform, work)

    def check(self, platform, work):
        arch = platform.debian
        print(f"== {arch} image", flush=True)
        config_text = output("skopeo", *checks.skopeo_platform(platform), "inspect", "--config",
                             f"oci-archive:{self.archive}")
        config = json.loads(config_text)
        problems = checks.config_problems(config, platform, self.version, self.revision)
        if problems:
            fail(f"{arch} configuration: not {', '.join(problems)}: {config_text}")
        # The root file system as a runtime unpacks it: the layers in order.
        root = f"{work}/root-{arch}"
        compressed = checks.unpack_image(self.archive, self.layout, platform, root)
        # Nothing runnable but the program and its entrypoint: no shell, no
        # package manager.
        runnable = checks.runnable_files(root)
        if runnable != ["./usr/bin/tarnvik", "./usr/bin/tarnvik-entrypoint"]:
            fail(f"{arch}: unexpected programs in the image: {' '.join(runnable)}")
        if os.path.lexists(f"{root}/var/lib/dpkg") or os.path.lexists(f"{root}/bin/sh"):
            fail(f"{arch}: a package database or shell")
        with open(f"{root}/usr/share/doc/tarnvik/copyright") as f:
            if "License: Expat" not in f.read().splitlines():
                fail(f"{arch}: no licence in /usr/share/doc/tarnvik/copyright")
        # Both programs as they ship, checked as tools/package and
        # tools/cross check theirs, without the checks that no program built
        # here can pass (checks.skipped_hardening_checks). The entrypoint is
        # checked without the fortify check too: the compiler proves its one
        # fread within bounds and cannot know the sizes of its other copies,
        # so it calls no checked function, which hardening-check cannot tell
        # from a build without _FORTIFY_SOURCE.
        if not checks.hardening_check(f"{root}/usr/bin/tarnvik", arch):
            fail(f"{arch}: hardening-check: a protection of tarnvik is missing")
        if not checks.hardening_check(f"{root}/usr/bin/tarnvik-entrypoint", arch, "--nofortify"):
            fail(f"{arch}: hardening-check: a protection of tarnvik-entrypoint is missing")
        kib = output("du", "-sk", root).split()[0]
        files = sum(os.path.isfile(os.path.join(d, f)) and not os.path.islink(os.path.join(d, f))
                    for d, _, names in os.walk(root) for f in names)
        print(f"{arch}: root file system {kib} KiB, {files} files; layers {compressed} bytes compressed",
              flush=True)

        env = ["env", f"TARNVIK_IMAGE_ROOT={root}", f"TARNVIK_IMAGE_USER={config['config']['User']}",
               f"TARNVIK_IMAGE_ENTRYPOINT={config['config']['Entrypoint'][0]}"]
        if platform.qemu:
            emulator = " ".join(platform.emulator())
            print(f"== {arch} program and entrypoint under {emulator}, the image's loader and libraries",
                  flush=True)
            checks.emulated_start(platform, root, work)
            # The same root, its programs started under the emulator.
            checks.emulate_in_root(platform, root, self.built_test("tarnvik_emulated_exec"))
            env.append("TARNVIK_IMAGE_EMULATED=1")
            print(f"== {arch} image at work under {emulator} "
                  "(chroot as its user, one whole tick through the entrypoint)", flush=True)
        else:
            print(f"== {arch} image at work (chroot as its user, one whole tick through the entrypoint)",
                  flush=True)
        if run(*as_root(env + [self.built_test("tarnvik_image_test")]), check=False).returncode:
            fail(f"{arch}: the image test failed")

    def built_test(self, target):
        """Returns the test program `target`, from the amd64 image's build."""
        run("cmake", "--preset", "image-amd64", stdout=subprocess.DEVNULL)
        run("cmake", "--build", "--preset", "image-amd64", "-j2", "--target", target)
        return f"{OUT}/amd64/build/tests/{target}"

    def digests(self):
        """Returns the archive's digest and each platform's manifest digest."""
        with open(self.archive, "rb") as f:
            archive = layers.sha256(f.read())
        return [("archive", archive)] + [(p.label(), d) for d, _, p in self.index_entries]


def main(argv):
    os.chdir(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
    os.umask(0o022)
    choice = argv[0] if argv else "amd64"
    if len(argv) > 1 or choice not in CHOICES:
        print(f"usage: tools/image [{'|'.join(CHOICES)}]", file=sys.stderr)
        return 2
    arches = CHOICES[choice]
    extra = ["skopeo", "devscripts"]
    if any(PLATFORMS[a].qemu for a in arches):
        extra.append("qemu-user-static")
    try:
        run("tools/setup", *extra)
        # The libraries come from the package versions apt knows now.
        run(*as_root(["apt-get", "-o", "DPkg::Lock::Timeout=900", "update", "-qq"]))
        builder = Builder(arches)
        builder.build_all()
        builder.check_all()
        digests = builder.digests()
        if os.environ.get("TARNVIK_IMAGE_REBUILD", "1") != "0":
            # The same commit, programs and package versions must give the
            # same bytes: every layer, configuration, manifest and the index.
            builder.build_all()
            again = builder.digests()
            if again != digests:
                fail("a second build differs: " + ", ".join(f"{w} {a} then {b}"
                                                            for (w, a), (_, b) in zip(digests, again) if a != b))
            print("a second build gave the same digests", flush=True)
    except (Failure, PackageError, ClosureError, ElfError, checks.CheckError) as e:
        print(f"tools/image: {e}", file=sys.stderr)
        return 1
    except subprocess.CalledProcessError as e:
        print(f"tools/image: {' '.join(map(str, e.cmd))} failed with status {e.returncode}", file=sys.stderr)
        return 1
    except subprocess.TimeoutExpired as e:
        print(f"tools/image: {' '.join(map(str, e.cmd))} did not stop in {e.timeout} s", file=sys.stderr)
        return 1
    size = os.path.getsize(builder.archive)
    print(f"image: {builder.archive}, {size} bytes, {builder.name} for {' '.join(arches)}")
    for what, digest in digests:
        print(f"{what}: {digest}")
    for arch in arches:
        print(f"{arch} Debian packages: {''.join(p + ' ' for p in builder.packages[arch])}")
    print("tools/image: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
