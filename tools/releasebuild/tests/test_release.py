import contextlib
import json
import os
import shutil
import subprocess
import tempfile
import unittest
import zipfile

from releasebuild import apt, build, signing, tree
from releasebuild.inputs import Inputs

from .fakes import EPOCH, FakeToolchain, make_bundle, make_deb, make_image, make_windows_deps, spdx_problems

VERSION = "0.1.0"
_stack = contextlib.ExitStack()
HOME = None


def setUpModule():
    global HOME
    HOME = _stack.enter_context(signing.throwaway_home())


def tearDownModule():
    _stack.close()


# The .deb files: bookworm's for two architectures, trixie's for one.
DEBS = [("0.1.0+deb12", "arm64"), ("0.1.0+deb12", "amd64"), ("0.1.0+deb13", "amd64")]


class ReleaseTest(unittest.TestCase):
    """Two releases from one set of small inputs: three .deb files for two
    Debian releases, a bundle, a two-platform image and tarnvik.exe."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp()
        d = cls.dir
        debs = [make_deb(os.path.join(d, f"build-{v}-{a}"), "tarnvik", v, a, {"usr/bin/tarnvik": f"{v} {a}"})
                for v, a in DEBS]
        os.makedirs(os.path.join(d, "bundle"))
        os.makedirs(os.path.join(d, "image"))
        with open(os.path.join(d, "tarnvik.exe"), "wb") as f:
            f.write(b"MZ a stand-in")
        make_windows_deps(os.path.join(d, "deps"))
        cls.inputs = Inputs(debs=debs, bundles=[make_bundle(os.path.join(d, "bundle"), VERSION, "amd64")],
                            image=make_image(os.path.join(d, "image"), VERSION, ["amd64", "arm64"]),
                            exe=os.path.join(d, "tarnvik.exe"), win_deps=os.path.join(d, "deps"))
        cls.toolchain = FakeToolchain()
        cls.sums = [cls.release(f"dist{n}") for n in (1, 2)]
        cls.dist = os.path.join(d, "dist1")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    @classmethod
    def release(cls, name):
        stage = os.path.join(cls.dir, name)
        os.makedirs(stage)
        return build.Release(stage, cls.inputs, VERSION, EPOCH, signing.Signer(HOME), cls.toolchain).write()

    def read(self, path, mode="r"):
        with open(os.path.join(self.dist, path), mode) as f:
            return f.read()

    def test_a_second_run_gives_the_same_files_but_signatures(self):
        self.assertEqual(self.sums[0], self.sums[1])
        second = os.path.join(self.dir, "dist2")
        self.assertEqual(tree.files(self.dist), tree.files(second))
        for path in tree.files(self.dist):
            if tree.listed(path):
                with open(os.path.join(second, path), "rb") as f:
                    self.assertEqual(self.read(path, "rb"), f.read(), path)
        self.assertEqual({os.stat(os.path.join(self.dist, p)).st_mtime for p in tree.files(self.dist)}, {EPOCH})

    def test_sha256sums_lists_every_file_but_the_signatures_as_sha256sum_reads_it(self):
        listed = [line.split("  ", 1)[1] for line in self.sums[0].splitlines()]
        self.assertEqual(listed, [p for p in tree.files(self.dist)
                                  if p not in ("SHA256SUMS", "SHA256SUMS.asc", "apt/dists/bookworm/InRelease",
                                               "apt/dists/bookworm/Release.gpg", "apt/dists/trixie/InRelease",
                                               "apt/dists/trixie/Release.gpg")])
        self.assertIn("tarnvik-0.1.0-windows-amd64.zip.spdx.json", listed)
        self.assertIn("tarnvik_0.1.0+deb13_amd64.deb", listed)
        self.assertIn("apt/pool/main/t/tarnvik/tarnvik_0.1.0+deb12_arm64.deb", listed)
        check = subprocess.run(["sha256sum", "--strict", "-c", "SHA256SUMS"], cwd=self.dist, capture_output=True)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        signing.verify(os.path.join(self.dist, "apt", apt.KEYRING), os.path.join(self.dist, "SHA256SUMS.asc"),
                       os.path.join(self.dist, "SHA256SUMS"))

    def test_each_debian_release_has_its_suite_with_its_own_packages(self):
        self.assertEqual(sorted(os.listdir(os.path.join(self.dist, "apt", "pool", "main", "t", "tarnvik"))),
                         ["tarnvik_0.1.0+deb12_amd64.deb", "tarnvik_0.1.0+deb12_arm64.deb",
                          "tarnvik_0.1.0+deb13_amd64.deb"])
        suites = apt.check(os.path.join(self.dist, "apt"))
        cases = [("bookworm", "12", ["amd64", "arm64"]), ("trixie", "13", ["amd64"])]
        self.assertEqual(sorted(suites), [suite for suite, _, _ in cases])
        for suite, number, arches in cases:
            with self.subTest(suite):
                fields = suites[suite]
                self.assertEqual((fields["Suite"], fields["Codename"], fields["Components"]), (suite, suite, "main"))
                self.assertEqual(fields["Architectures"], " ".join(arches))
                self.assertEqual(fields["Description"], f"tarnvik 0.1.0 for Debian {number}")
                self.assertEqual(fields["Date"], "Tue, 16 Dec 2025 15:46:40 +0000")
                self.assertEqual(sorted(os.listdir(os.path.join(self.dist, "apt", "dists", suite, "main"))),
                                 [f"binary-{a}" for a in arches])
                for arch in arches:
                    packages = self.read(f"apt/dists/{suite}/main/binary-{arch}/Packages")
                    self.assertIn(f"Filename: pool/main/t/tarnvik/tarnvik_0.1.0+deb{number}_{arch}.deb\n", packages)
                    self.assertIn(f"Version: 0.1.0+deb{number}\n", packages)
                    self.assertEqual(packages.count("Package: tarnvik\n"), 1)

    def test_a_changed_file_fails_the_check_that_apt_makes(self):
        cases = [
            ("apt/dists/bookworm/main/binary-amd64/Packages", b"Package: evil\n",
             "binary-amd64/Packages: not the file the signed bookworm Release lists"),
            ("apt/dists/trixie/main/binary-amd64/Packages", b"Package: evil\n",
             "binary-amd64/Packages: not the file the signed trixie Release lists"),
            ("apt/dists/bookworm/InRelease", b"Origin: evil\n", "InRelease: bad signature"),
            ("apt/dists/trixie/InRelease", b"Origin: evil\n", "InRelease: bad signature"),
            ("apt/dists/bookworm/Release", b"Origin: evil\n", "Release.gpg: bad signature"),
            ("apt/pool/main/t/tarnvik/tarnvik_0.1.0+deb12_amd64.deb", b"x",
             r"tarnvik_0.1.0\+deb12_amd64.deb: not the file bookworm/main/binary-amd64/Packages lists"),
            ("apt/pool/main/t/tarnvik/tarnvik_0.1.0+deb13_amd64.deb", b"x",
             r"tarnvik_0.1.0\+deb13_amd64.deb: not the file trixie/main/binary-amd64/Packages lists"),
        ]
        for path, extra, message in cases:
            with self.subTest(path), tempfile.TemporaryDirectory() as copy:
                shutil.copytree(os.path.join(self.dist, "apt"), os.path.join(copy, "apt"))
                target = os.path.join(copy, path)
                with open(target, "rb") as f:
                    data = f.read()
                # Inside the signed text for InRelease, at the end elsewhere.
                at = data.index(b"Origin:") if path.endswith("InRelease") else len(data)
                with open(target, "wb") as f:
                    f.write(data[:at] + extra + data[at:])
                with self.assertRaisesRegex(apt.RepositoryError, message):
                    apt.check(os.path.join(copy, "apt"))

    def test_a_suite_signed_for_another_folder_or_none_at_all_is_refused(self):
        with tempfile.TemporaryDirectory() as copy:
            repo = os.path.join(copy, "apt")
            shutil.copytree(os.path.join(self.dist, "apt"), repo)
            # trixie's signed files moved to a folder of another name.
            os.rename(os.path.join(repo, "dists", "trixie"), os.path.join(repo, "dists", "forky"))
            with self.assertRaisesRegex(apt.RepositoryError, "dists/forky/Release: Suite trixie, Codename trixie, "
                                                             "not forky"):
                apt.check(repo)
            shutil.rmtree(os.path.join(repo, "dists"))
            with self.assertRaisesRegex(apt.RepositoryError, "no suite under dists/"):
                apt.check(repo)

    def test_sboms_are_spdx_and_name_each_debian_package(self):
        cases = [
            ("tarnvik-0.1.0-linux-amd64.tar.gz", "ARCHIVE",
             {"ca-certificates all", "libc6 amd64", "libgcc-s1 amd64", "libz1 amd64"}),
            ("tarnvik-0.1.0-oci.tar", "CONTAINER",
             {"ca-certificates all"} | {f"{p} {a}" for p in ("libc6", "libgcc-s1", "libz1")
                                        for a in ("amd64", "arm64")}),
            ("tarnvik-0.1.0-windows-amd64.zip", "ARCHIVE",
             {"curl source", "utf8proc source", "mingw-w64-x86-64-dev all"}),
        ]
        for artefact, purpose, want in cases:
            with self.subTest(artefact):
                doc = json.loads(self.read(artefact + ".spdx.json"))
                self.assertEqual(spdx_problems(doc), [])
                main, *parts = doc["packages"]
                self.assertEqual((main["name"], main["versionInfo"], main["primaryPackagePurpose"]),
                                 ("tarnvik", VERSION, purpose))
                self.assertEqual(main["checksums"][0]["checksumValue"],
                                 tree.file_sha256(os.path.join(self.dist, artefact)))
                self.assertEqual({f"{p['name']} {p['externalRefs'][0]['referenceLocator'].split('=')[-1]}"
                                  for p in parts}, want)
        bundle = json.loads(self.read("tarnvik-0.1.0-linux-amd64.tar.gz.spdx.json"))
        by_name = {p["name"]: p for p in bundle["packages"]}
        self.assertEqual(by_name["libz1"]["versionInfo"], "1:1.2.13-1")
        self.assertEqual(by_name["libz1"]["licenseDeclared"], "Zlib")
        self.assertEqual(by_name["libz1"]["sourceInfo"], "built from the Debian source package zlib 1:1.2.13-1")
        self.assertEqual(by_name["libz1"]["externalRefs"][0]["referenceLocator"],
                         "pkg:deb/debian/libz1@1%3A1.2.13-1?arch=amd64")
        self.assertEqual(by_name["libz1"]["checksums"][0]["checksumValue"], tree.file_sha256(
            os.path.join(self.dir, "bundle", "debs", "libz1_1%3a1.2.13-1_amd64.deb")))
        self.assertEqual(by_name["ca-certificates"]["licenseDeclared"], "(GPL-2.0-or-later OR MPL-2.0)")
        # A copyright file outside Debian's format, and one reached through
        # the doc folder's link, are kept whole.
        extracted = {e["licenseId"]: e["extractedText"] for e in bundle["hasExtractedLicensingInfos"]}
        self.assertEqual(extracted[by_name["libc6"]["licenseDeclared"]], "The GNU C Library, LGPL.\n")
        self.assertEqual(extracted[by_name["libgcc-s1"]["licenseDeclared"]],
                         "GCC's run-time library, with its exception.\n")
        self.assertEqual((by_name["libc6"]["licenseDeclared"], by_name["libgcc-s1"]["licenseDeclared"]),
                         ("LicenseRef-glibc-copyright", "LicenseRef-gcc-12-copyright"))

    def test_windows_zip(self):
        with zipfile.ZipFile(os.path.join(self.dist, "tarnvik-0.1.0-windows-amd64.zip")) as z:
            self.assertIsNone(z.testzip())
            top = "tarnvik-0.1.0-windows-amd64/"
            self.assertEqual(z.namelist(), [top] + [top + n for n in (
                "tarnvik.exe", "LICENSE", "README.txt", "run.cmd", "tarnvik-task.xml", "licences/curl.txt",
                "licences/utf8proc.txt", "licences/mingw-w64-x86-64-dev.txt")])
            self.assertEqual({i.date_time for i in z.infolist()}, {(2025, 12, 16, 15, 46, 40)})
            self.assertEqual(z.read(top + "tarnvik.exe"), b"MZ a stand-in")
            with open("LICENSE", "rb") as f:
                self.assertEqual(z.read(top + "LICENSE"), f.read())
            self.assertIn(b"License: curl", z.read(top + "licences/curl.txt"))
        self.assertEqual(self.toolchain.asked[0], list(build.WINDOWS_RUNTIME))
