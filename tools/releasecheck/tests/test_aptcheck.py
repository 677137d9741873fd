import subprocess
import unittest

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
    def test_sources_line_and_foreign_architectures(self):
        self.assertEqual(aptcheck.sources_line(8080), "deb [signed-by=/usr/share/keyrings/tarnvik-archive-keyring.gpg]"
                                                      " http://127.0.0.1:8080/ bookworm main\n")
        cases = [("amd64", []), ("amd64 arm64 armhf", ["arm64", "armhf"]), ("all arm64", ["arm64"]), ("", [])]
        for arches, want in cases:
            with self.subTest(arches):
                self.assertEqual(aptcheck.foreign_architectures({"Architectures": arches}, "amd64"), want)
        self.assertEqual(aptcheck.foreign_architectures({}, "amd64"), [])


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
