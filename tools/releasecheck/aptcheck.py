"""The check of the APT repository, suite by suite, each in a clean root of
its own Debian release pointed at that suite: the root installs tarnvik
from it, upgrades to a later release keeping a changed file in
/etc/tarnvik, refuses the suite signed with another key or with a Packages
file changed after signing, and downloads the package of every other
architecture the suite holds. A suite without a package for the root's own
architecture is installed nowhere: that is said, and its install and
upgrade are skipped.

Then, for each two consecutive Debian releases the repository holds
(bookworm and trixie), the system upgrade: a root of the older release
with tarnvik installed from its suite and set up under /etc/tarnvik is
upgraded to the newer release, its Debian sources and tarnvik's switched
over (distupgrade.py has the pieces)."""

import contextlib
import glob
import os
import re
import shutil
import sys
import tempfile

from imagebuild.releases import (RELEASES, ReleaseError, by_suite, host_release, next_package_version,
                                 project_version, release_of)
from releasebuild import apt as repository
from releasebuild import control
from releasebuild.signing import Signer, throwaway_home

from . import debroot, distupgrade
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
# A conffile changed by the package and the user alike keeps the user's,
# without asking: the run has no terminal to ask on.
KEEP_CONFFILES = ["-o", "Dpkg::Options::=--force-confdef", "-o", "Dpkg::Options::=--force-confold"]


def sources_line(port, suite):
    return f"deb [signed-by={KEYRING_IN_ROOT}] http://127.0.0.1:{port}/ {suite} main\n"


def ordered_suites(names, releases=None):
    """Returns the suites `names` of a repository ordered by their Debian
    release, oldest first. Raises CheckError for a suite of no release of
    the table."""
    releases = RELEASES if releases is None else releases
    known = [release.suite for release in releases.values()]
    unknown = sorted(set(names) - set(known))
    if unknown:
        raise CheckError(f"dists/{unknown[0]}: no Debian release tarnvik is built for ({', '.join(known)})")
    return [suite for suite in known if suite in names]


def system_upgrades(suites, releases=None):
    """Returns the (older, newer) suites of each two consecutive Debian
    releases of the table that are both among `suites`."""
    releases = RELEASES if releases is None else releases
    known = [release.suite for release in releases.values()]
    return [(old, new) for old, new in zip(known, known[1:]) if old in suites and new in suites]


def next_version(version):
    """Returns the version with its last number one higher: 0.1.0 -> 0.1.1.
    Raises CheckError for a version that does not end in a number."""
    match = re.fullmatch(r"(.*?)(\d+)", version)
    if not match:
        raise CheckError(f"version {version!r} does not end in a number")
    return f"{match.group(1)}{int(match.group(2)) + 1}"


def later_versions(package_versions):
    """Returns the versions of the next release of tarnvik for the package
    versions `package_versions` of one release: the project's next version
    (the checkout's VERSION that makes it) and {package version: its next}.
    Raises CheckError when they are not builds of one version."""
    try:
        projects = {project_version(v) for v in package_versions}
        following = {v: next_package_version(v) for v in package_versions}
    except ReleaseError as e:
        raise CheckError(str(e)) from e
    if len(projects) != 1:
        raise CheckError(f"the packages are builds of {len(projects)} versions, not one: "
                         f"{', '.join(sorted(package_versions))}")
    return next_version(projects.pop()), following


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


def release_fields(apt_dir, suite):
    with open(os.path.join(apt_dir, "dists", suite, "Release"), encoding="utf-8") as f:
        return control.paragraphs(f.read())[0]


def foreign_architectures(release, native):
    return [a for a in release.get("Architectures", "").split() if a not in (native, "all")]


def suite_version(apt_dir, suite, arch):
    """Returns the version of tarnvik that the suite lists for `arch`."""
    with open(os.path.join(apt_dir, "dists", suite, repository.COMPONENT, f"binary-{arch}", "Packages"),
              encoding="utf-8") as f:
        versions = [p["Version"] for p in control.paragraphs(f.read()) if p.get("Package") == "tarnvik"]
    if len(versions) != 1:
        raise CheckError(f"dists/{suite}: {len(versions)} tarnvik packages for {arch}, not one")
    return versions[0]


def built_for(version, suite):
    """Raises CheckError unless the package version `version` is a build
    for the Debian release of `suite`."""
    try:
        got = release_of(version, project_version(version))
    except ReleaseError as e:
        raise CheckError(str(e)) from e
    if got.suite != suite:
        raise CheckError(f"tarnvik {version} is a build for {got.suite}, not {suite}")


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
        self.later = None  # the later release's apt/, made once for every suite

    def point_at(self, root, port, suite):
        with open(root.file(LIST_IN_ROOT), "w") as f:
            f.write(sources_line(port, suite))

    def prepare(self, root):
        """Gives a fresh root the repository's key and the folders of ALONE."""
        for folder in ("parts", "lists/partial"):
            os.makedirs(root.file(f"/release-check/{folder}"))
        shutil.copyfile(os.path.join(self.apt, KEYRING), root.file(KEYRING_IN_ROOT))

    def install(self, root, suite):
        with http_server(self.apt, self.log) as port:
            self.point_at(root, port, suite)
            root.must("apt-get", "update", "-q")
            root.must("apt-get", "install", "-y", "-q", "tarnvik")
        version = installed_version(root)
        built_for(version, suite)
        self.say(f"{suite}: apt-get install tarnvik from http://127.0.0.1:{port}/: installed {version}")
        self.usage(root, suite)
        return version

    def usage(self, root, suite):
        result = root.run("tarnvik", "-h")
        if not usage_seen(result):
            raise CheckError(f"tarnvik -h: status {result.returncode}, expected its usage and status 2:\n"
                             f"{(result.stdout + result.stderr).strip()}")
        first = (result.stdout + result.stderr).strip().splitlines()[0]
        self.say(f"{suite}: tarnvik -h in the root: status 2, {first}")

    def refused(self, root, what, repo, suite):
        """Serves `repo` and requires apt-get update of its `suite` to fail."""
        with http_server(repo, self.log) as port:
            self.point_at(root, port, suite)
            result = root.run("apt-get", *ALONE, "update", "-q")
        if result.returncode == 0:
            raise CheckError(f"{suite}: {what}: apt-get update succeeded, it must fail")
        self.say(f"{suite}: {what}: apt-get update fails (status {result.returncode}): "
                 f"{first_error(result.stdout + result.stderr)}")

    def refusals(self, root, suite, native, other_home):
        repo = os.path.join(self.work, f"other-key-{suite}")
        shutil.copytree(self.apt, repo)
        release = os.path.join(repo, "dists", suite, "Release")
        signer = Signer(other_home)
        signer.sign(release, os.path.join(os.path.dirname(release), "InRelease"), clear=True)
        signer.sign(release, release + ".gpg")
        self.refused(root, "signed with another key", repo, suite)
        repo = os.path.join(self.work, f"changed-packages-{suite}")
        shutil.copytree(self.apt, repo)
        for packages in glob.glob(os.path.join(repo, "dists", suite, "*", "binary-*", "Packages")):
            with open(packages, encoding="utf-8") as f:
                text = changed_version(f.read())
            with open(packages, "w", encoding="utf-8") as f:
                f.write(text)
            # Without Packages.gz apt fetches Packages itself, where only
            # the digest differs from what the signed Release lists.
            os.remove(packages + ".gz")
        # apt fetches the Packages of the architectures dpkg knows alone.
        arches = release_fields(self.apt, suite)["Architectures"].split()
        with architecture(root, native if native in arches else arches[0]):
            self.refused(root, "Packages changed after signing", repo, suite)

    def foreign(self, root, suite, native):
        arches = foreign_architectures(release_fields(self.apt, suite), native)
        if not arches:
            self.say(f"{suite}: no architecture but {native} in the suite: no foreign download")
            return
        with http_server(self.apt, self.log) as port:
            self.point_at(root, port, suite)
            for arch in arches:
                with architecture(root, arch):
                    root.must("apt-get", *ALONE, "update", "-q")
                    root.must("sh", "-c", f"cd /tmp && apt-get {' '.join(ALONE)} download tarnvik:{arch}")
                got = glob.glob(root.file(f"/tmp/tarnvik_*_{arch}.deb"))
                if not got:
                    raise CheckError(f"{suite}: apt-get download tarnvik:{arch} left no .deb")
                self.say(f"{suite}: apt-get download tarnvik:{arch}: {os.path.basename(got[0])}, "
                         "signature chain checked")

    def later_release(self, home):
        """Writes, once, a release of the repository's .deb files each with
        its next package version (0.1.0+deb12 -> 0.1.1+deb12), signed with
        the key of `home`; returns its apt/."""
        if self.later:
            return self.later
        pool = sorted(glob.glob(os.path.join(self.apt, "pool", "**", "*.deb"), recursive=True))
        versions = [must(["dpkg-deb", "--field", deb, "Version"]).strip() for deb in pool]
        version, following = later_versions(versions)
        debs = []
        for deb in pool:
            tree = os.path.join(self.work, "deb-tree")
            must(["dpkg-deb", "--raw-extract", deb, tree])
            with open(os.path.join(tree, "DEBIAN", "control"), encoding="utf-8") as f:
                text = f.read()
            fields = control.paragraphs(text)[0]
            later = following[fields["Version"]]
            with open(os.path.join(tree, "DEBIAN", "control"), "w", encoding="utf-8") as f:
                f.write(with_version(text, "Version: ", later))
            debs.append(os.path.join(self.work, f"tarnvik_{later}_{fields['Architecture']}.deb"))
            must(["dpkg-deb", "--root-owner-group", "--build", tree, debs[-1]])
            shutil.rmtree(tree)
        self.later = self.make_release(version, debs, home)
        return self.later

    def make_release(self, version, debs, home):
        """Runs a copy of tools/release beside a VERSION of `version` on
        `debs`; returns the apt/ it wrote. tools/release takes its version
        from the checkout's VERSION file, and each .deb must be a build of
        it."""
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

    def upgrade(self, root, suite, version, other_home):
        later = next_package_version(version)
        apt = self.later_release(self.gnupghome or other_home)
        if not self.gnupghome:
            # The key the release was signed with is not at hand: the root
            # is given the later release's key, as a user would be.
            shutil.copyfile(os.path.join(apt, KEYRING), root.file(KEYRING_IN_ROOT))
            self.say(f"{suite}: the later release is signed with a throwaway key (no --gnupghome): its key "
                     "replaces the root's")
        os.makedirs(root.file(os.path.dirname(CHANGED_FILE)), exist_ok=True)
        with open(root.file(CHANGED_FILE), "w") as f:
            f.write(CHANGED_TEXT)
        with http_server(apt, self.log) as port:
            self.point_at(root, port, suite)
            root.must("apt-get", "update", "-q")
            root.must("apt-get", "upgrade", "-y", "-q")
        now = installed_version(root)
        if now != later:
            raise CheckError(f"{suite}: apt-get upgrade left tarnvik {now}, not {later}")
        with open(root.file(CHANGED_FILE)) as f:
            if f.read() != CHANGED_TEXT:
                raise CheckError(f"{suite}: apt-get upgrade changed {CHANGED_FILE}")
        self.say(f"{suite}: apt-get upgrade: {version} -> {now}, {CHANGED_FILE} kept as written")
        self.usage(root, suite)

    def check_suite(self, cache_dir, suite, other_home):
        """Runs the checks of one suite in a fresh root of its release."""
        tarball = debroot.cached_tarball(cache_dir, suite, self.say)
        with debroot.unpacked_root(tarball, cache_dir) as root:
            self.prepare(root)
            native = root.must("dpkg", "--print-architecture").strip()
            installable = native in release_fields(self.apt, suite)["Architectures"].split()
            if installable:
                version = self.install(root, suite)
            else:
                self.say(f"{suite}: no {native} package, the root's own architecture: install and upgrade "
                         "skipped")
            self.refusals(root, suite, native, other_home)
            self.foreign(root, suite, native)
            if installable:
                self.upgrade(root, suite, version, other_home)

    def system_upgrade(self, cache_dir, old, new):
        """Upgrades a root of the release of `old` with tarnvik from that
        suite to the release of `new`, as distupgrade.py describes."""
        step = f"{old} -> {new}"
        tarball = debroot.cached_tarball(cache_dir, old, self.say)
        with debroot.unpacked_root(tarball, cache_dir) as root:
            native = root.must("dpkg", "--print-architecture").strip()
            lacking = [s for s in (old, new) if native not in release_fields(self.apt, s)["Architectures"].split()]
            if lacking:
                self.say(f"{step}: no {native} package, the root's own architecture, in {' '.join(lacking)}: "
                         "system upgrade skipped")
                return
            self.prepare(root)
            self.install(root, old)
            distupgrade.write_settings(root)
            before = distupgrade.snapshot(root.file(distupgrade.SETTINGS_DIR))
            self.say(f"{step}: wrote {', '.join(sorted(before))} in {distupgrade.SETTINGS_DIR}")
            with http_server(self.apt, self.log) as port:
                # tarnvik's line names the old suite, as the user left it.
                self.point_at(root, port, old)
                changed = distupgrade.switch_sources(root, old, new, LIST_IN_ROOT)
                self.say(f"{step}: switched the sources to {new}: "
                         + ", ".join(f"{path} ({n} line{'' if n == 1 else 's'})" for path, n in changed.items()))
                root.must("apt-get", "update", "-q")
                root.must("apt-get", *KEEP_CONFFILES, "full-upgrade", "-y", "-q")
            self.after_system_upgrade(root, step, new, native, before)

    def after_system_upgrade(self, root, step, new, native, before):
        """Requires the root upgraded to `new` with tarnvik its build, the
        settings as `before` and the unit's command line working."""
        release = by_suite(new)
        if host_release(root.file("/etc/os-release")) != release.number:
            raise CheckError(f"{step}: apt-get full-upgrade left a root that is not Debian {release.number}")
        now, want = installed_version(root), suite_version(self.apt, new, native)
        if now != want:
            raise CheckError(f"{step}: apt-get full-upgrade left tarnvik {now}, not {new}'s {want}")
        self.say(f"{step}: apt-get full-upgrade: Debian {release.number}, tarnvik {now}")
        changes = distupgrade.differences(before, distupgrade.snapshot(root.file(distupgrade.SETTINGS_DIR)))
        if changes:
            raise CheckError(f"{step}: the upgrade changed {distupgrade.SETTINGS_DIR}:\n" + "\n".join(changes))
        self.say(f"{step}: every file in {distupgrade.SETTINGS_DIR} kept byte for byte")
        self.usage(root, new)
        argv, line = distupgrade.run_unit(root)
        self.say(f"{step}: the packaged unit's command line, {' '.join(argv)}, in {distupgrade.SETTINGS_DIR} "
                 f"without a network: status 1, {line}")

    def run(self, cache_dir):
        suites = ordered_suites(repository.suites(self.apt))
        if not suites:
            raise CheckError("apt/ holds no suite under dists/")
        with throwaway_home() as other_home:
            for suite in suites:
                self.check_suite(cache_dir, suite, other_home)
        upgrades = system_upgrades(suites)
        for old, new in upgrades:
            self.system_upgrade(cache_dir, old, new)
        if not upgrades:
            self.say(f"no two consecutive Debian releases among the suites ({' '.join(suites)}): no system upgrade")
        return True


def installed_version(root):
    return root.must("dpkg-query", "-W", "-f", "${Version}", "tarnvik")


@contextlib.contextmanager
def architecture(root, arch):
    """Lets dpkg in `root` know the architecture `arch` while the block
    runs, when it is not the root's own."""
    foreign = arch != root.must("dpkg", "--print-architecture").strip()
    if foreign:
        root.must("dpkg", "--add-architecture", arch)
    try:
        yield
    finally:
        if foreign:
            root.must("dpkg", "--remove-architecture", arch)


def check(dist, cache_dir, say, log, gnupghome=None, key=None):
    """Runs the APT checks on `dist`; reports through `say`. Returns True,
    or raises CheckError naming the step that failed."""
    if not os.path.isdir(os.path.join(dist, "apt")):
        say("no apt/ in the release: skipped")
        return True
    os.makedirs(cache_dir, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="release-check-apt-", dir=cache_dir) as work:
        return AptCheck(dist, work, say, log, gnupghome, key).run(cache_dir)
