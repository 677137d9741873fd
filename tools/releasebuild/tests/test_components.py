import glob
import os
import subprocess
import tempfile
import unittest

from releasebuild import components
from releasebuild.components import ComponentError, DebFolder, InstalledToolchain

from .fakes import make_deb


class PackageListTest(unittest.TestCase):
    def test_lines(self):
        self.assertEqual(components.parse_package_list("libc6:amd64 2.36-9\nzlib1g:arm64 1:1.2.13-1\n"),
                         [("libc6", "amd64", "2.36-9"), ("zlib1g", "arm64", "1:1.2.13-1")])
        self.assertEqual(components.parse_package_list(""), [])
        for bad in ("libc6 2.36-9", "libc6:amd64", "libc6:amd64 2.36 extra", "a:b:c 1"):
            with self.subTest(bad), self.assertRaisesRegex(ComponentError, "not a \"name:arch version\" line"):
                components.parse_package_list(bad + "\n")

    def test_file_names_and_package_urls(self):
        self.assertEqual(components.deb_file_name("zlib1g", "1:1.2.13.dfsg-1", "amd64"),
                         "zlib1g_1%3a1.2.13.dfsg-1_amd64.deb")
        c = components.Component("g++-12", "12.2.0-14+deb12u1", "arm64", "f", "0", "", "")
        self.assertEqual(c.purl(), "pkg:deb/debian/g%2B%2B-12@12.2.0-14%2Bdeb12u1?arch=arm64")


class DebFolderTest(unittest.TestCase):
    """A doc folder that links to a package missing from the folder."""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        make_deb(self.dir.name, "libgcc-s1", "12.2.0-14", "arm64", links={"usr/share/doc/libgcc-s1": "gcc-12-base"})
        make_deb(self.dir.name, "bare", "1.0", "arm64", {"usr/bin/bare": "x"})
        self.asked = []

    def installed(self, texts):
        def copyright(package, version):
            self.asked.append((package, version))
            return texts.get(package)
        return copyright

    def test_the_installed_copy_of_the_same_version_stands_in(self):
        folder = DebFolder(self.dir.name, self.installed({"gcc-12-base": "GCC's\n"}))
        c = folder.component("libgcc-s1", "arm64", "12.2.0-14")
        self.assertEqual((c.name, c.arch, c.copyright, c.source), ("libgcc-s1", "arm64", "GCC's\n",
                                                                   "libgcc-s1 12.2.0-14"))
        self.assertEqual(self.asked, [("gcc-12-base", "12.2.0-14")])

    def test_failures_name_the_file(self):
        folder = DebFolder(self.dir.name, self.installed({}))
        cases = [
            (("libgcc-s1", "arm64", "12.2.0-14"), "libgcc-s1_12.2.0-14_arm64.deb: no usr/share/doc/libgcc-s1/copyright"
             r" \(it links to gcc-12-base, whose copyright is neither in .* nor installed here at that version\)"),
            (("bare", "arm64", "1.0"), r"bare_1.0_arm64.deb: no usr/share/doc/bare/copyright$"),
            (("libnone", "arm64", "1:2"), r"/libnone_1%3a2_arm64.deb: missing$"),
        ]
        for entry, message in cases:
            with self.subTest(entry[0]), self.assertRaisesRegex(ComponentError, message):
                folder.component(*entry)


class SourceComponentTest(unittest.TestCase):
    def test_needs_one_dsc_and_its_tree(self):
        with tempfile.TemporaryDirectory() as src:
            cases = [([], "0 curl_\\*.dsc files, not one"),
                     (["curl_7.88.1-10.dsc"], "curl-7.88.1/debian/copyright: missing"),
                     (["curl_7.88.1-10.dsc", "curl_7.88.1-9.dsc"], "2 curl_\\*.dsc files, not one")]
            for files, message in cases:
                for name in files:
                    with open(os.path.join(src, name), "w") as f:
                        f.write("Source: curl\nVersion: 7.88.1-10\n")
                with self.subTest(files), self.assertRaisesRegex(ComponentError, message):
                    components.source_component(src, "curl")


@unittest.skipUnless(glob.glob("/var/lib/apt/lists/*_Packages*"), "apt has no package lists (apt-get update)")
class InstalledToolchainTest(unittest.TestCase):
    """The build machine's own g++, whose run-time files dpkg knows as it
    knows the mingw-w64 compiler's."""

    def test_packages_of_the_runtime_files(self):
        major = subprocess.run(["g++", "-dumpversion"], capture_output=True, text=True, check=True).stdout.strip()
        got = InstalledToolchain("g++").components(["libstdc++.a", "libgcc.a", "libstdc++.so"])
        self.assertEqual([c.name for c in got], [f"libstdc++-{major}-dev", f"libgcc-{major}-dev"])
        for c in got:
            version = subprocess.run(["dpkg-query", "-W", "-f", "${Version}", c.name], capture_output=True,
                                     text=True).stdout
            self.assertEqual((c.version, c.arch, len(c.sha256)), (version, "amd64", 64))
            self.assertEqual(c.file_name, f"{c.name}_{version.replace(':', '%3a')}_amd64.deb")
            self.assertTrue(c.source.startswith(f"gcc-{major} "))
            self.assertIn("GCC", c.copyright)
        with self.assertRaisesRegex(ComponentError, "g\\+\\+ finds no libnone.a"):
            InstalledToolchain("g++").components(["libnone.a"])
