"""The check of the APT repository: a clean Debian 12 root installs tarnvik
from it, upgrades to a later release keeping a changed file in
/etc/tarnvik, refuses a repository signed with another key or with a
Packages file changed after signing, and downloads the package of every
other architecture the repository holds."""

import glob
import os
import re
import shutil
import sys
import tempfile

from releasebuild import control
from releasebuild.signing import Signer, throwaway_home

from . import debroot
from .processes import CheckError, http_server, must

TOOLS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CHECKOUT = os.path.dirname(TOOLS)
KEYRING = "tarnvik-archive-keyring.gpg"
KEYRING_IN_ROOT = f"/usr/share/keyrings/{KEYRING}"
LIST_IN_ROOT = "/etc/apt/sources.list.d/tarnvik.list"
CHANGED_FILE = "/etc/tarnvik/release-check.env"
CHANGED_TEXT = "# written before the upgrade; the upgrade must keep it\n"
# apt-get run on the tarnvik repository alone, with lists of its own, so
# that the checks neither fetch Debian's indexes nor disturb them.
ALONE = ["-o", f"Dir::Etc::SourceList={LIST_IN_ROOT}", "-o", "Dir::Etc::SourceParts=/release-check/parts",
         "-o", "Dir::State::Lists=/release-check/lists"]


def sources_line(port):
    return f"deb [signed-by={KEYRING_IN_ROOT}] http://127.0.0.1:{port}/ {debroot.SUITE} main\n"


def next_version(version):
    """Returns the version with its last number one higher: 0.1.0 -> 0.1.1.
    Raises CheckError for a version that does not end in a number."""
    match = re.fullmatch(r"(.*?)(\d+)", version)
    if not match:
        raise CheckError(f"version {version!r} does not end in a number")
    return f"{match.group(1)}{int(match.group(2)) + 1}"


def with_version(text, field, version):
    """Returns the control text `text` with the value of its first `field`
    line (such as "Version: ") set to `version`. Raises CheckError when it
    has none."""
    pattern = re.compile(rf"^{re.escape(field)}[^\s)]+", re.M)
    changed, count = pattern.subn(lambda _: field + version, text, count=1)
    if count != 1:
        raise CheckError(f"no {field.strip()!r} line")
    return changed


def changed_version(packages):
    """Returns the Packages text `packages` with the first digit of its
    first version changed: the same size, so that only the digest tells."""
    match = re.search(r"^Version: (\d)", packages, re.M)
    if not match:
        raise CheckError("Packages has no version that starts with a digit")
    digit = "8" if match.group(1) == "9" else "9"
    return packages[:match.start(1)] + digit + packages[match.end(1):]


def release_fields(apt_dir):
    with open(os.path.join(apt_dir, "dists", debroot.SUITE, "Release"), encoding="utf-8") as f:
        return control.paragraphs(f.read())[0]


def foreign_architectures(release, native):
    return [a for a in release.get("Architectures", "").split() if a not in (native, "all")]


# The heading of the option list in the program's usage.
USAGE_HEADING = "Arguments of tarnvik:"


def usage_seen(result):
    """Returns whether `tarnvik -h` printed its usage with status 2."""
    return result.returncode == 2 and USAGE_HEADING in (result.stdout + result.stderr).splitlines()


def first_error(text):
    """Returns apt's first error line in `text`, else its first line."""
    lines = text.strip().splitlines() or ["(nothing)"]
    for mark in ("E:", "W:", "Err:"):
        lines = [l for l in lines if l.startswith(mark)] or lines
    return lines[0]


class AptCheck:
    def __init__(self, dist, work, say, log, gnupghome=None, key=None):
        self.dist = dist
        self.apt = os.path.join(dist, "apt")
        self.work = work
        self.say = say
        self.log = log
        self.gnupghome = gnupghome
        self.key = key

    def point_at(self, root, port):
        with open(root.file(LIST_IN_ROOT), "w") as f:
            f.write(sources_line(port))

    def install(self, root):
        with http_server(self.apt, self.log) as port:
            self.point_at(root, port)
            root.must("apt-get", "update", "-q")
            root.must("apt-get", "install", "-y", "-q", "tarnvik")
        version = root.must("dpkg-query", "-W", "-f", "${Version}", "tarnvik")
        self.say(f"apt-get install tarnvik from http://127.0.0.1:{port}/: installed {version}")
        self.usage(root)
        return version

    def usage(self, root):
        result = root.run("tarnvik", "-h")
        if not usage_seen(result):
            raise CheckError(f"tarnvik -h: status {result.returncode}, expected its usage and status 2:\n"
                             f"{(result.stdout + result.stderr).strip()}")
        first = (result.stdout + result.stderr).strip().splitlines()[0]
        self.say(f"tarnvik -h in the root: status 2, {first}")

    def refused(self, root, what, repo):
        """Serves `repo` and requires apt-get update of it to fail."""
        with http_server(repo, self.log) as port:
            self.point_at(root, port)
            result = root.run("apt-get", *ALONE, "update", "-q")
        if result.returncode == 0:
            raise CheckError(f"{what}: apt-get update succeeded, it must fail")
        self.say(f"{what}: apt-get update fails (status {result.returncode}): "
                 f"{first_error(result.stdout + result.stderr)}")

    def refusals(self, root, other_home):
        repo = os.path.join(self.work, "other-key")
        shutil.copytree(self.apt, repo)
        release = os.path.join(repo, "dists", debroot.SUITE, "Release")
        signer = Signer(other_home)
        signer.sign(release, os.path.join(os.path.dirname(release), "InRelease"), clear=True)
        signer.sign(release, release + ".gpg")
        self.refused(root, "signed with another key", repo)
        repo = os.path.join(self.work, "changed-packages")
        shutil.copytree(self.apt, repo)
        for packages in glob.glob(os.path.join(repo, "dists", debroot.SUITE, "*", "binary-*", "Packages")):
            with open(packages, encoding="utf-8") as f:
                text = changed_version(f.read())
            with open(packages, "w", encoding="utf-8") as f:
                f.write(text)
            # Without Packages.gz apt fetches Packages itself, where only
            # the digest differs from what the signed Release lists.
            os.remove(packages + ".gz")
        self.refused(root, "Packages changed after signing", repo)

    def foreign(self, root):
        native = root.must("dpkg", "--print-architecture").strip()
        arches = foreign_architectures(release_fields(self.apt), native)
        if not arches:
            self.say(f"no architecture but {native} in the repository: no foreign download")
            return
        with http_server(self.apt, self.log) as port:
            self.point_at(root, port)
            for arch in arches:
                root.must("dpkg", "--add-architecture", arch)
                root.must("apt-get", *ALONE, "update", "-q")
                root.must("sh", "-c", f"cd /tmp && apt-get {' '.join(ALONE)} download tarnvik:{arch}")
                got = glob.glob(root.file(f"/tmp/tarnvik_*_{arch}.deb"))
                if not got:
                    raise CheckError(f"apt-get download tarnvik:{arch} left no .deb")
                self.say(f"apt-get download tarnvik:{arch}: {os.path.basename(got[0])}, signature chain checked")
                root.must("dpkg", "--remove-architecture", arch)

    def later_release(self, version, home):
        """Writes a release of the repository's .deb files with `version`
        as their version, signed with the key of `home`; returns its apt/."""
        debs = []
        for deb in sorted(glob.glob(os.path.join(self.apt, "pool", "**", "*.deb"), recursive=True)):
            tree = os.path.join(self.work, "deb-tree")
            must(["dpkg-deb", "--raw-extract", deb, tree])
            with open(os.path.join(tree, "DEBIAN", "control"), encoding="utf-8") as f:
                text = with_version(f.read(), "Version: ", version)
            with open(os.path.join(tree, "DEBIAN", "control"), "w", encoding="utf-8") as f:
                f.write(text)
            arch = control.paragraphs(text)[0]["Architecture"]
            debs.append(os.path.join(self.work, f"tarnvik_{version}_{arch}.deb"))
            must(["dpkg-deb", "--root-owner-group", "--build", tree, debs[-1]])
            shutil.rmtree(tree)
        # tools/release takes its version from the checkout's VERSION file:
        # a copy of the tools beside a VERSION of `version` makes the release.
        checkout = os.path.join(self.work, "checkout")
        os.makedirs(os.path.join(checkout, "tools"))
        for name in ("release", "releasebuild", "imagebuild", "lib"):
            source, target = os.path.join(TOOLS, name), os.path.join(checkout, "tools", name)
            if os.path.isdir(source):
                shutil.copytree(source, target)
            else:
                shutil.copy2(source, target)
        shutil.copy2(os.path.join(CHECKOUT, "LICENSE"), checkout)
        with open(os.path.join(checkout, "VERSION"), "w", encoding="utf-8") as f:
            f.write(version + "\n")
        out = os.path.join(self.work, "dist-later")
        args = [sys.executable, os.path.join(checkout, "tools", "release"), "--out", out, "--gnupghome", home]
        args += ["--key", self.key] if self.key else []
        for deb in debs:
            args += ["--deb", deb]
        must(args, env={**os.environ, "SOURCE_DATE_EPOCH": str(int(os.path.getmtime(debs[0])))})
        return os.path.join(out, "apt")

    def upgrade(self, root, version, other_home):
        later = next_version(version)
        home = self.gnupghome or other_home
        apt = self.later_release(later, home)
        if not self.gnupghome:
            # The key the release was signed with is not at hand: the root
            # is given the later release's key, as a user would be.
            shutil.copyfile(os.path.join(apt, KEYRING), root.file(KEYRING_IN_ROOT))
            self.say("the later release is signed with a throwaway key (no --gnupghome): its key replaces "
                     "the root's")
        os.makedirs(root.file(os.path.dirname(CHANGED_FILE)), exist_ok=True)
        with open(root.file(CHANGED_FILE), "w") as f:
            f.write(CHANGED_TEXT)
        with http_server(apt, self.log) as port:
            self.point_at(root, port)
            root.must("apt-get", "update", "-q")
            root.must("apt-get", "upgrade", "-y", "-q")
        now = root.must("dpkg-query", "-W", "-f", "${Version}", "tarnvik")
        if now != later:
            raise CheckError(f"apt-get upgrade left tarnvik {now}, not {later}")
        with open(root.file(CHANGED_FILE)) as f:
            if f.read() != CHANGED_TEXT:
                raise CheckError(f"apt-get upgrade changed {CHANGED_FILE}")
        self.say(f"apt-get upgrade: {version} -> {now}, {CHANGED_FILE} kept as written")
        self.usage(root)

    def run(self, cache_dir):
        tarball = debroot.cached_tarball(cache_dir, self.say)
        with debroot.unpacked_root(tarball, cache_dir) as root, throwaway_home() as other_home:
            for folder in ("parts", "lists/partial"):
                os.makedirs(root.file(f"/release-check/{folder}"))
            shutil.copyfile(os.path.join(self.apt, KEYRING), root.file(KEYRING_IN_ROOT))
            version = self.install(root)
            self.refusals(root, other_home)
            self.foreign(root)
            self.upgrade(root, version, other_home)
        return True


def check(dist, cache_dir, say, log, gnupghome=None, key=None):
    """Runs the APT checks on `dist`; reports through `say`. Returns True,
    or raises CheckError naming the step that failed."""
    if not os.path.isdir(os.path.join(dist, "apt")):
        say("no apt/ in the release: skipped")
        return True
    os.makedirs(cache_dir, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="release-check-apt-", dir=cache_dir) as work:
        return AptCheck(dist, work, say, log, gnupghome, key).run(cache_dir)
