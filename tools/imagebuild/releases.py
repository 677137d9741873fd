"""The Debian releases tarnvik's packages are built for, and the package
versions that name them: VERSION+debN is VERSION built for Debian N."""

import re
from dataclasses import dataclass
from pathlib import Path

# The table's one home, which the shell tools read too.
TABLE = Path(__file__).resolve().parent.parent / "lib" / "debian-releases.tsv"


class ReleaseError(Exception):
    pass


@dataclass(frozen=True)
class DebianRelease:
    number: str          # the major version: "12"
    suite: str           # the code name: "bookworm"
    architectures: tuple  # what a whole release of tarnvik builds for it

    def package_version(self, version):
        return f"{version}+deb{self.number}"


def read_table(path=TABLE):
    """Returns the releases of the table at `path` by number, oldest first."""
    releases = {}
    for line in Path(path).read_text().splitlines():
        if not line or line.startswith("#"):
            continue
        number, suite, architectures = line.split("\t")
        releases[number] = DebianRelease(number, suite, tuple(architectures.split()))
    return releases


RELEASES = read_table()
# The Debian release whose libraries the container image carries, and so
# the platforms it is made for: Debian 12, which has all seven of them, while
# Debian 13 lacks three (debian-releases.tsv). One image index holds the
# libraries of one release.
IMAGE_RELEASE = RELEASES["12"]


def release_of(package_version, version, releases=None):
    """Returns the DebianRelease that the package version `package_version`
    of tarnvik `version` is built for. Raises ReleaseError when it is not
    `version` with the suffix of a release of the table."""
    releases = RELEASES if releases is None else releases
    match = re.fullmatch(re.escape(version) + r"\+deb([0-9]+)", package_version)
    if not match or match.group(1) not in releases:
        known = ", ".join(r.package_version(version) for r in releases.values())
        raise ReleaseError(f"the version {package_version} is none of tarnvik {version}'s package versions ({known})")
    return releases[match.group(1)]


def by_suite(suite, releases=None):
    """Returns the DebianRelease whose suite is `suite`. Raises ReleaseError
    for a suite that is none of the table's."""
    releases = RELEASES if releases is None else releases
    for release in releases.values():
        if release.suite == suite:
            return release
    known = ", ".join(r.suite for r in releases.values())
    raise ReleaseError(f"{suite} is none of the Debian releases tarnvik is built for ({known})")


def project_version(package_version):
    """Returns the version of tarnvik that the package version
    `package_version` is a build of: 0.1.0+deb12 -> 0.1.0. Raises
    ReleaseError for a version that is not VERSION+debN."""
    match = re.fullmatch(r"(.+)\+deb[0-9]+", package_version)
    if not match:
        raise ReleaseError(f"the version {package_version} is not VERSION+debN")
    return match.group(1)


def next_package_version(package_version):
    """Returns the package version of the next release of tarnvik built for
    the same Debian release: 0.1.0+deb12 -> 0.1.1+deb12. Raises
    ReleaseError for a version that is not VERSION+debN."""
    match = re.fullmatch(r"([0-9]+\.[0-9]+\.)([0-9]+)(\+deb[0-9]+)", package_version)
    if not match:
        raise ReleaseError(f"the version {package_version} is not MAJOR.MINOR.PATCH+debN")
    return f"{match.group(1)}{int(match.group(2)) + 1}{match.group(3)}"


def os_release_fields(os_release="/etc/os-release"):
    """Returns the fields of the file `os_release` by name, their quotes
    dropped; none when it cannot be read."""
    fields = {}
    try:
        text = Path(os_release).read_text()
    except OSError:
        return fields
    for line in text.splitlines():
        name, sep, value = line.partition("=")
        if sep:
            fields[name.strip()] = value.strip().strip('"')
    return fields


def host_release(os_release="/etc/os-release"):
    """Returns the major version of the Debian release this machine runs,
    from VERSION_ID of `os_release`, or "" on anything else."""
    fields = os_release_fields(os_release)
    if fields.get("ID") not in ("debian", "raspbian") or not fields.get("VERSION_ID", "").isdigit():
        return ""
    return fields["VERSION_ID"]


def bundle_release(arch, releases=None):
    """Returns the DebianRelease whose libraries the portable bundle for
    `arch` carries: the newest of the table that has the architecture."""
    releases = RELEASES if releases is None else releases
    having = [r for r in releases.values() if arch in r.architectures]
    if not having:
        raise ReleaseError(f"no Debian release of the table has {arch}")
    return max(having, key=lambda r: int(r.number))


def built_bundle(version, arch, host=None, releases=None):
    """Returns where the portable bundle of tarnvik `version` for `arch` is
    built, relative to the checkout, and the command that builds it there:
    in the checkout when its release (bundle_release) is the one this
    machine runs, else in that release's root, as built_package says."""
    release = bundle_release(arch, releases)
    return in_release(release, f"build-bundle/tarnvik-{version}-linux-{arch}.tar.gz", f"tools/bundle {arch}", host)


def in_release(release, path, command, host=None):
    """Returns (path, command) for an artefact that `command` builds at
    `path` in a checkout running the DebianRelease `release`: as given on a
    machine of that release (`host`, by default host_release()), else in
    the root of that release kept at build-SUITE/, whose copy of the
    checkout is build-SUITE/src/tarnvik/."""
    host = host_release() if host is None else host
    if release.number == host:
        return path, command
    return f"build-{release.suite}/src/tarnvik/{path}", f"tools/in-release {release.suite} {command}"


def built_package(release, version, arch, host=None):
    """Returns where the .deb of tarnvik `version` for the DebianRelease
    `release` and the architecture `arch` is built, relative to the
    checkout, and the command that builds it there. The Debian release this
    machine runs (`host`, by default host_release()) builds in the checkout
    itself; any other builds in a root of that release kept at build-SUITE/,
    whose copy of the checkout is build-SUITE/src/tarnvik/."""
    name = f"tarnvik_{release.package_version(version)}_{arch}.deb"
    if arch == "amd64":
        return in_release(release, f"build-pkg/{name}", "tools/package", host)
    return in_release(release, f"build-cross-{arch}/{name}", f"tools/cross {arch}", host)
