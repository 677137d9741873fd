import copy
import json
import os
import re
import tempfile
import unittest

from imagebuild import checks, oci
from imagebuild.platforms import PLATFORMS


class ConfigProblemsTest(unittest.TestCase):
    def setUp(self):
        self.good = json.loads(oci.config(PLATFORMS["arm64"], "2026-01-01T00:00:00Z", "0.1.0", "abc",
                                          "https://example.org/tarnvik", ["sha256:1", "sha256:2"]))

    def problems(self, config, arch="arm64"):
        return checks.config_problems(config, PLATFORMS[arch], "0.1.0", "abc")

    def test_the_written_configuration_passes(self):
        self.assertEqual(self.problems(self.good), [])

    def test_each_fault_is_named(self):
        def setting(path, value):
            def change(c):
                *outer, last = path
                for key in outer:
                    c = c[key]
                c[last] = value
            return change
        labels = ["config", "Labels"]
        cases = [
            ("architecture and os", setting(["variant"], "v7")),
            ("architecture and os", lambda c: c.pop("variant")),
            ("user 65532:65532", setting(["config", "User"], "0:0")),
            ("the entrypoint alone", setting(["config", "Cmd"], ["-h"])),
            ("PATH=/usr/bin alone", setting(["config", "Env"], ["PATH=/usr/bin", "X=1"])),
            ("version label", setting(labels + ["org.opencontainers.image.version"], "0.2.0")),
            ("revision label", setting(labels + ["org.opencontainers.image.revision"], "def")),
            ("source label without user or password",
             setting(labels + ["org.opencontainers.image.source"], "https://me:pw@example.org/x")),
            ("source label without user or password",
             setting(labels + ["org.opencontainers.image.source"], "git@example.org:x")),
            ("source label without user or password", setting(labels + ["org.opencontainers.image.source"], "")),
            ("history from tools/image alone", setting(["history", 1, "created_by"], "/bin/sh -c make")),
            ("no setting that holds a token", setting(["config", "Env"], ["PATH=/usr/bin", "API_Token=x"])),
            ("no setting that holds a token", setting(labels + ["note"], "TOKEN")),
        ]
        for want, change in cases:
            with self.subTest(want):
                config = copy.deepcopy(self.good)
                change(config)
                self.assertIn(want, self.problems(config))
        # The entrypoint's own setting names the token file, not a token.
        config = copy.deepcopy(self.good)
        config["config"]["Labels"]["x"] = "TARNVIK_TOKEN_FILE"
        self.assertEqual(self.problems(config), [])
        self.assertEqual(self.problems(self.good, "armhf"), ["architecture and os"])


class RunnableFilesTest(unittest.TestCase):
    def test_executables_but_libraries(self):
        with tempfile.TemporaryDirectory() as root:
            files = {"usr/bin/tarnvik": 0o755, "usr/lib/libc.so.6": 0o755, "usr/lib/ld.so": 0o755,
                     "usr/lib/libz.so": 0o755, "etc/passwd": 0o644, "bin/sh": 0o700, "usr/bin/run": 0o4711}
            for name, mode in files.items():
                os.makedirs(os.path.join(root, os.path.dirname(name)), exist_ok=True)
                with open(os.path.join(root, name), "w"):
                    pass
                os.chmod(os.path.join(root, name), mode)
            os.symlink("/usr/bin/tarnvik", os.path.join(root, "usr/bin/link"))
            self.assertEqual(checks.runnable_files(root), ["./bin/sh", "./usr/bin/run", "./usr/bin/tarnvik"])
            self.assertEqual(checks.runnable_files(root, with_libraries=True),
                             ["./bin/sh", "./usr/bin/run", "./usr/bin/tarnvik", "./usr/lib/ld.so",
                              "./usr/lib/libc.so.6", "./usr/lib/libz.so"])


class SkippedHardeningChecksTest(unittest.TestCase):
    def test_branch_protection_is_left_out_where_the_check_exists_and_arm64_alone_can_pass(self):
        debian12 = "Usage: hardening-check [options] ELF...\n  --nocfprotection, -b\n"
        debian13 = debian12 + "  --nobranchprotection, -B\n"
        cases = [("amd64", debian12, ["--nocfprotection"]),
                 ("arm64", debian12, ["--nocfprotection"]),
                 ("amd64", debian13, ["--nocfprotection", "--nobranchprotection"]),
                 ("armhf", debian13, ["--nocfprotection", "--nobranchprotection"]),
                 ("arm64", debian13, ["--nocfprotection"])]
        for arch, usage, want in cases:
            with self.subTest(arch=arch, debian13=usage == debian13):
                self.assertEqual(checks.skipped_hardening_checks(arch, usage), want)


class ResolveInRootTest(unittest.TestCase):
    def test_links_are_followed_inside_the_root(self):
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, "lib/powerpc64le-linux-gnu"))
            os.makedirs(os.path.join(root, "lib64"))
            os.makedirs(os.path.join(root, "usr"))
            with open(os.path.join(root, "lib/powerpc64le-linux-gnu/ld64.so.2"), "w"):
                pass
            os.symlink("/lib/powerpc64le-linux-gnu/ld64.so.2", os.path.join(root, "lib64/ld64.so.2"))
            os.symlink("powerpc64le-linux-gnu/ld64.so.2", os.path.join(root, "lib/ld.so"))
            os.symlink("../../lib", os.path.join(root, "usr/lib"))
            os.symlink("loop", os.path.join(root, "loop"))
            want = os.path.join(root, "lib/powerpc64le-linux-gnu/ld64.so.2")
            cases = {
                "/lib64/ld64.so.2": want,  # absolute: starts again at the root, not at /
                "/lib/ld.so": want,  # relative to the link's folder
                "/usr/lib/ld.so": want,  # ".." never climbs out of the root
                "/lib/powerpc64le-linux-gnu/ld64.so.2": want,
                "/missing/file": os.path.join(root, "missing/file"),
            }
            for path, resolved in cases.items():
                with self.subTest(path):
                    self.assertEqual(checks.resolve_in_root(root, path), resolved)
            with self.assertRaises(checks.CheckError):
                checks.resolve_in_root(root, "/loop")


class DebianPackageTest(unittest.TestCase):
    BOOKWORM = {"ID": "debian", "VERSION_ID": "12", "VERSION_CODENAME": "bookworm"}
    CHANGELOG = ("tarnvik (0.2.0+deb12) bookworm; urgency=medium\n\n  * Rebuilt.\n\n"
                 "tarnvik (0.2.0) unstable; urgency=medium\n\n  * Release.\n\n"
                 "tarnvik (0.1.0) unstable; urgency=medium\n")
    PAGE = '.\\" comment\n.TH TARNVIK 1 2026-01-01 "tarnvik 0.2.0" "User Commands"\n.TH later\n'
    DEB = "build-pkg/tarnvik_0.2.0+deb12_amd64.deb"

    def problem(self, deb=DEB, fields=None, changelog=CHANGELOG, page=PAGE, os_release=None):
        return checks.package_version_problem(deb, fields or {"Architecture": "amd64", "Version": "0.2.0+deb12"},
                                              changelog, page, "0.2.0",
                                              self.BOOKWORM if os_release is None else os_release)

    def test_depends_by_the_names_of_the_release(self):
        bookworm = "ca-certificates, libc6 (>= 2.36), libcurl4 (>= 7.85.0), libstdc++6 (>= 12), libutf8proc2"
        cases = [(bookworm, "bookworm", None),
                 (bookworm, "trixie", "Depends lacks libcurl4t64: " + bookworm),
                 ("libc6, libstdc++6, libcurl4t64 (>= 7.85.0), libutf8proc3 (>= 2.9.0)", "trixie",
                  "Depends lacks ca-certificates: libc6, libstdc++6, libcurl4t64 (>= 7.85.0), libutf8proc3 (>= 2.9.0)"),
                 # A name is matched whole, not as the start of another.
                 ("ca-certificates, libc6-dev, libstdc++6, libcurl4, libutf8proc2", "bookworm",
                  "Depends lacks libc6: ca-certificates, libc6-dev, libstdc++6, libcurl4, libutf8proc2"),
                 (bookworm, "", "no library package names known for the Debian release (none)")]
        for depends, codename, want in cases:
            with self.subTest(depends=depends, codename=codename):
                self.assertEqual(checks.depends_problem(depends, codename), want)

    def test_a_package_built_here_carries_its_versions(self):
        self.assertIsNone(self.problem())

    def test_each_wrong_version_is_named(self):
        one_entry = "tarnvik (0.2.0+deb12) bookworm; urgency=medium\n"
        cases = [
            ({"deb": "tarnvik_0.2.0_amd64.deb"}, "tarnvik_0.2.0_amd64.deb is not named tarnvik_0.2.0+deb12_amd64.deb"),
            ({"fields": {"Architecture": "arm64", "Version": "0.2.0+deb12"}}, "is not named tarnvik_0.2.0+deb12_arm64"),
            ({"fields": {"Architecture": "amd64", "Version": "0.2.0"}}, "has the version 0.2.0, not 0.2.0+deb12"),
            ({"changelog": self.CHANGELOG.replace("bookworm", "trixie")},
             "newest entry is not for 0.2.0+deb12 in bookworm: tarnvik (0.2.0+deb12) trixie; urgency=medium"),
            ({"changelog": self.CHANGELOG.replace("(0.2.0)", "(0.1.9)")}, "has no entry for 0.2.0 below its newest: "
             "tarnvik (0.2.0+deb12) bookworm; urgency=medium\ntarnvik (0.1.9) unstable; urgency=medium"),
            ({"changelog": one_entry}, "has no entry for 0.2.0 below its newest: tarnvik (0.2.0+deb12) bookworm"),
            ({"changelog": ""}, "newest entry is not for 0.2.0+deb12 in bookworm: $"),
            ({"page": self.PAGE.replace("tarnvik 0.2.0", "tarnvik 0.1.0")},
             '.TH line names no "tarnvik 0.2.0": .TH TARNVIK 1 2026-01-01 "tarnvik 0.1.0"'),
        ]
        for change, want in cases:
            with self.subTest(change):
                self.assertRegex(self.problem(**change), re.escape(want).replace("\\$", "$"))

    def test_packages_are_built_on_a_numbered_debian_release(self):
        for os_release, want in [({"ID": "ubuntu", "VERSION_ID": "24.04"}, "not on ubuntu 24.04"),
                                 ({"ID": "debian"}, "not on debian (no VERSION_ID)"),
                                 ({}, "not on ? (no VERSION_ID)")]:
            with self.subTest(os_release):
                with self.assertRaisesRegex(checks.CheckError, "^packages are built on a numbered Debian release, "
                                            + re.escape(want) + "$"):
                    self.problem(os_release=os_release)


class MisplacedLibraryTest(unittest.TestCase):
    def test_every_library_where_the_patterns_allow(self):
        patterns = ["* => /lib/arm-linux-gnueabihf/*", "* => /usr/lib/arm-linux-gnueabihf/*",
                    "/lib/ld-linux-armhf.so.3 *"]
        listing = ("\tlinux-vdso.so.1 (0x00007ffd)\n"
                   "\tlibcurl.so.4 => /usr/lib/arm-linux-gnueabihf/libcurl.so.4 (0x3f6a0000)\n"
                   "\tlibc.so.6 => /lib/arm-linux-gnueabihf/libc.so.6 (0x3f500000)\n"
                   "\t/lib/ld-linux-armhf.so.3 (0x40000000)\n"
                   "\t(0x40800000)\n")
        self.assertIsNone(checks.misplaced_library(listing, patterns))
        cases = ["\tlibutf8proc.so.2 => not found\n",
                 "\tlibssl.so.3 => /usr/lib/x86_64-linux-gnu/libssl.so.3 (0x1)\n",
                 ""]  # the loader listed nothing
        for extra in cases:
            with self.subTest(extra):
                self.assertEqual(checks.misplaced_library(listing + extra if extra else extra, patterns),
                                 extra.strip())
