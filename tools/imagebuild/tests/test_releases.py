import os
import subprocess
import tempfile
import unittest

from imagebuild import releases
from imagebuild.releases import DebianRelease, ReleaseError

BOOKWORM = DebianRelease("12", "bookworm", ("amd64", "arm64"))
TRIXIE = DebianRelease("13", "trixie", ("amd64",))
TABLE = {"12": BOOKWORM, "13": TRIXIE}


class TableTest(unittest.TestCase):
    def test_the_table_reads_as_written(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "releases.tsv")
            with open(path, "w") as f:
                f.write("# a comment\n#\n12\tbookworm\tamd64 arm64\n\n13\ttrixie\tamd64\n")
            self.assertEqual(releases.read_table(path), TABLE)
            self.assertEqual(list(releases.read_table(path)), ["12", "13"])

    def test_the_checkout_s_table_names_only_known_platforms(self):
        # Debian 12, whose libraries the image carries, has every platform
        # but riscv64, which Debian 13 brought.
        from imagebuild.platforms import PLATFORMS
        self.assertEqual(releases.IMAGE_RELEASE.suite, "bookworm")
        self.assertEqual(set(releases.IMAGE_RELEASE.architectures), set(PLATFORMS) - {"riscv64"})
        for release in releases.RELEASES.values():
            with self.subTest(release.suite):
                self.assertLessEqual(set(release.architectures), set(PLATFORMS))


class PackageVersionTest(unittest.TestCase):
    def test_release_of(self):
        self.assertEqual(releases.release_of("0.1.0+deb12", "0.1.0", TABLE), BOOKWORM)
        self.assertEqual(releases.release_of("0.1.0+deb13", "0.1.0", TABLE), TRIXIE)
        for bad in ("0.1.0", "0.1.0+deb11", "0.1.1+deb12", "0.1.0+deb12u1", "0.1.0+deb", "0x1x0+deb12"):
            with self.subTest(bad), self.assertRaisesRegex(ReleaseError, r"\(0.1.0\+deb12, 0.1.0\+deb13\)$"):
                releases.release_of(bad, "0.1.0", TABLE)

    def test_next_and_project_versions(self):
        cases = [("0.1.0+deb12", "0.1.1+deb12", "0.1.0"), ("1.2.9+deb13", "1.2.10+deb13", "1.2.9")]
        for version, following, project in cases:
            with self.subTest(version):
                self.assertEqual(releases.next_package_version(version), following)
                self.assertEqual(releases.project_version(version), project)
        for bad in ("0.1.0", "0.1+deb12", "0.1.0+deb12u1"):
            with self.subTest(bad), self.assertRaises(ReleaseError):
                releases.next_package_version(bad)
        for bad in ("0.1.0", "+deb12", "0.1.0+debian12"):
            with self.subTest(bad), self.assertRaises(ReleaseError):
                releases.project_version(bad)

    def test_versions_sort_as_upgrades_need(self):
        # Each pair in order, as dpkg compares them.
        order = ["0.1.0", "0.1.0+deb12", "0.1.0+deb13", "0.1.1+deb12", "0.1.1+deb13", "0.10.0+deb12"]
        for lower, higher in zip(order, order[1:]):
            with self.subTest(f"{lower} < {higher}"):
                run = subprocess.run(["dpkg", "--compare-versions", lower, "lt", higher])
                self.assertEqual(run.returncode, 0)

    def test_by_suite(self):
        self.assertEqual(releases.by_suite("trixie", TABLE), TRIXIE)
        with self.assertRaisesRegex(ReleaseError, r"^sid is none .* \(bookworm, trixie\)$"):
            releases.by_suite("sid", TABLE)


class BuiltPackageTest(unittest.TestCase):
    def test_the_host_s_release_builds_in_the_checkout_any_other_in_its_root(self):
        cases = [
            (BOOKWORM, "amd64", "12", "build-pkg/tarnvik_0.1.0+deb12_amd64.deb", "tools/package"),
            (BOOKWORM, "arm64", "12", "build-cross-arm64/tarnvik_0.1.0+deb12_arm64.deb", "tools/cross arm64"),
            (TRIXIE, "amd64", "12", "build-trixie/src/tarnvik/build-pkg/tarnvik_0.1.0+deb13_amd64.deb",
             "tools/in-release trixie tools/package"),
            (TRIXIE, "armhf", "12", "build-trixie/src/tarnvik/build-cross-armhf/tarnvik_0.1.0+deb13_armhf.deb",
             "tools/in-release trixie tools/cross armhf"),
            (BOOKWORM, "amd64", "13", "build-bookworm/src/tarnvik/build-pkg/tarnvik_0.1.0+deb12_amd64.deb",
             "tools/in-release bookworm tools/package"),
            (BOOKWORM, "amd64", "", "build-bookworm/src/tarnvik/build-pkg/tarnvik_0.1.0+deb12_amd64.deb",
             "tools/in-release bookworm tools/package"),
        ]
        for release, arch, host, path, command in cases:
            with self.subTest(release=release.suite, arch=arch, host=host):
                self.assertEqual(releases.built_package(release, "0.1.0", arch, host), (path, command))

    def test_a_bundle_carries_the_newest_release_with_its_architecture(self):
        cases = [
            ("amd64", "12", "build-trixie/src/tarnvik/build-bundle/tarnvik-0.1.0-linux-amd64.tar.gz",
             "tools/in-release trixie tools/bundle amd64"),
            ("arm64", "12", "build-bundle/tarnvik-0.1.0-linux-arm64.tar.gz", "tools/bundle arm64"),
            ("amd64", "13", "build-bundle/tarnvik-0.1.0-linux-amd64.tar.gz", "tools/bundle amd64"),
        ]
        for arch, host, path, command in cases:
            with self.subTest(arch=arch, host=host):
                self.assertEqual(releases.built_bundle("0.1.0", arch, host, TABLE), (path, command))
        with self.assertRaisesRegex(ReleaseError, "no Debian release of the table has riscv64"):
            releases.built_bundle("0.1.0", "riscv64", "12", TABLE)


class HostReleaseTest(unittest.TestCase):
    def test_cases(self):
        cases = [
            ('PRETTY_NAME="Debian GNU/Linux 12 (bookworm)"\nVERSION_ID="12"\nID=debian\n', "12"),
            ("ID=raspbian\nVERSION_ID=13\n", "13"),
            ('ID=debian\nVERSION_CODENAME=forky\n', ""),   # testing has no VERSION_ID
            ('ID=ubuntu\nVERSION_ID="24.04"\n', ""),
            ('ID=debian\nVERSION_ID="12.5"\n', ""),
            (None, ""),
        ]
        with tempfile.TemporaryDirectory() as d:
            for n, (text, want) in enumerate(cases):
                with self.subTest(text):
                    path = os.path.join(d, f"os-release{n}")
                    if text is not None:
                        with open(path, "w") as f:
                            f.write(text)
                    self.assertEqual(releases.host_release(path), want)
