import subprocess
import unittest

from imagebuild.releases import DebianRelease
from releasecheck import aptcheck
from releasecheck.processes import CheckError

PACKAGES = "Package: tarnvik\nVersion: 0.1.0\nArchitecture: amd64\n\nPackage: tarnvik\nVersion: 9.0\n"


class VersionTest(unittest.TestCase):
    def test_next_version(self):
        cases = [("0.1.0", "0.1.1"), ("1.9", "1.10"), ("2.0.0~rc9", "2.0.0~rc10")]
        for version, want in cases:
            with self.subTest(version):
                self.assertEqual(aptcheck.next_version(version), want)
        with self.assertRaises(CheckError):
            aptcheck.next_version("1.0-beta")

    def test_with_version_sets_the_first_line_only(self):
        cases = [("Package: tarnvik\nVersion: 0.1.0\nDepends: x (>= 1)\n", "Version: ",
                  "Package: tarnvik\nVersion: 0.1.1\nDepends: x (>= 1)\n"),
                 (PACKAGES, "Version: ", PACKAGES.replace("0.1.0", "0.1.1"))]
        for text, field, want in cases:
            with self.subTest(text):
                self.assertEqual(aptcheck.with_version(text, field, "0.1.1"), want)
        with self.assertRaises(CheckError):
            aptcheck.with_version("Package: tarnvik\n", "Version: ", "1")

    def test_a_changed_packages_file_keeps_its_size(self):
        cases = [(PACKAGES, PACKAGES.replace("0.1.0", "9.1.0")),
                 ("Version: 9.0\n", "Version: 8.0\n")]
        for text, want in cases:
            with self.subTest(text):
                self.assertEqual(aptcheck.changed_version(text), want)
        with self.assertRaises(CheckError):
            aptcheck.changed_version("Version: v1\n")


class RepositoryTest(unittest.TestCase):
    def test_sources_line_names_the_suite(self):
        for suite in ("bookworm", "trixie"):
            with self.subTest(suite):
                self.assertEqual(aptcheck.sources_line(8080, suite),
                                 "deb [signed-by=/usr/share/keyrings/tarnvik-archive-keyring.gpg]"
                                 f" http://127.0.0.1:8080/ {suite} main\n")

    def test_foreign_architectures(self):
        cases = [("amd64", []), ("amd64 arm64 armhf", ["arm64", "armhf"]), ("all arm64", ["arm64"]), ("", [])]
        for arches, want in cases:
            with self.subTest(arches):
                self.assertEqual(aptcheck.foreign_architectures({"Architectures": arches}, "amd64"), want)
        self.assertEqual(aptcheck.foreign_architectures({}, "amd64"), [])

    def test_suites_in_release_order_and_the_system_upgrades_between_them(self):
        table = {n: DebianRelease(n, s, ("amd64",)) for n, s in [("12", "bookworm"), ("13", "trixie"),
                                                                  ("14", "forky")]}
        # (the repository's suites, in release order, the system upgrades)
        cases = [
            (["trixie", "bookworm"], ["bookworm", "trixie"], [("bookworm", "trixie")]),
            (["bookworm"], ["bookworm"], []),
            (["trixie"], ["trixie"], []),
            (["forky", "bookworm"], ["bookworm", "forky"], []),   # no release is skipped over
            (["forky", "trixie", "bookworm"], ["bookworm", "trixie", "forky"],
             [("bookworm", "trixie"), ("trixie", "forky")]),
            ([], [], []),
        ]
        for names, ordered, upgrades in cases:
            with self.subTest(names):
                self.assertEqual(aptcheck.ordered_suites(names, table), ordered)
                self.assertEqual(aptcheck.system_upgrades(ordered, table), upgrades)
        with self.assertRaisesRegex(CheckError, r"^dists/sid: no Debian release .* \(bookworm, trixie, forky\)$"):
            aptcheck.ordered_suites(["bookworm", "sid"], table)

    def test_the_checkout_s_releases_upgrade_bookworm_to_trixie(self):
        self.assertEqual(aptcheck.system_upgrades(["bookworm", "trixie"]), [("bookworm", "trixie")])

    def test_built_for(self):
        aptcheck.built_for("0.1.0+deb12", "bookworm")
        aptcheck.built_for("0.1.1+deb13", "trixie")
        cases = [("0.1.0+deb13", "bookworm", "a build for trixie, not bookworm"),
                 ("0.1.0", "bookworm", "not VERSION\\+debN"),
                 ("0.1.0+deb11", "bullseye", "none of tarnvik 0.1.0's package versions")]
        for version, suite, message in cases:
            with self.subTest(version), self.assertRaisesRegex(CheckError, message):
                aptcheck.built_for(version, suite)


class LaterReleaseTest(unittest.TestCase):
    def test_each_package_gets_its_next_version_and_the_checkout_the_next_project_version(self):
        self.assertEqual(aptcheck.later_versions(["0.1.0+deb12", "0.1.0+deb13", "0.1.0+deb12"]),
                         ("0.1.1", {"0.1.0+deb12": "0.1.1+deb12", "0.1.0+deb13": "0.1.1+deb13"}))
        self.assertEqual(aptcheck.later_versions(["1.9.9+deb13"]), ("1.9.10", {"1.9.9+deb13": "1.9.10+deb13"}))
        cases = [(["0.1.0+deb12", "0.2.0+deb13"], "builds of 2 versions, not one"),
                 (["0.1.0"], "not VERSION\\+debN"),
                 (["0.1.0+deb12", "0.1.0~rc1+deb13"], "not MAJOR.MINOR.PATCH\\+debN")]
        for versions, message in cases:
            with self.subTest(versions), self.assertRaisesRegex(CheckError, message):
                aptcheck.later_versions(versions)


class OutputTest(unittest.TestCase):
    def test_usage_needs_status_2_and_the_heading(self):
        usage = "Use Cloudflare as a dynamic DNS provider.\n\nArguments of tarnvik:\n  -api-token string\n"
        cases = [(2, usage, "", True), (2, "", usage, True), (0, usage, "", False), (2, "usage: tarnvik\n", "", False)]
        for status, out, err, want in cases:
            with self.subTest(status=status, out=out):
                result = subprocess.CompletedProcess([], status, out, err)
                self.assertEqual(aptcheck.usage_seen(result), want)

    def test_first_error_prefers_apt_errors(self):
        cases = [("Hit:1 x\nErr:2 y\nW: GPG error\nE: not signed.\nE: later\n", "E: not signed."),
                 ("Err:2 y\nW: GPG error\n", "W: GPG error"),
                 ("Get:1 x\nErr:2 y\n", "Err:2 y"),
                 ("something else\n", "something else"), ("", "(nothing)")]
        for text, want in cases:
            with self.subTest(text):
                self.assertEqual(aptcheck.first_error(text), want)
