import os
import tempfile
import unittest

from imagebuild import packages


DPKG_AMD64 = """\
libc6:amd64: /lib/x86_64-linux-gnu/libc.so.6
libcurl4:amd64: /usr/lib/x86_64-linux-gnu/libcurl.so.4
libcurl4-dev:amd64: /usr/lib/x86_64-linux-gnu/libcurl.so.4
libssl3:amd64, libssl3-extra:amd64: /usr/lib/x86_64-linux-gnu/libssl.so.3
diversion by libfake from: /usr/lib/x86_64-linux-gnu/libz.so.1
diversion by libfake to: /usr/lib/x86_64-linux-gnu/libz.so.1.real
zlib1g:amd64: /lib/x86_64-linux-gnu/libz.so.1
libgconv:amd64: /usr/lib/x86_64-linux-gnu/gconv/libx.so
libother: /usr/lib/aarch64-linux-gnu/libother.so.1
libhome:amd64: /home/x86_64-linux-gnu/libhome.so.1
"""


class HoldersFromDpkgTest(unittest.TestCase):
    def test_first_holder_of_each_library_in_the_triplet_folders(self):
        self.assertEqual(packages.holders_from_dpkg(DPKG_AMD64, "x86_64-linux-gnu"), {
            "libc.so.6": "libc6",
            "libcurl.so.4": "libcurl4",
            "libssl.so.3": "libssl3",
            "libz.so.1": "zlib1g",
        })

    def test_the_triplet_is_matched_literally(self):
        self.assertEqual(packages.holders_from_dpkg("p:i386: /usr/lib/i386Xlinux-gnu/libp.so.1\n",
                                                     "i386.linux-gnu"), {})


class LibraryPackagesTest(unittest.TestCase):
    def setUp(self):
        # What dpkg -S answers per triplet: an arm64 machine's libc6 and
        # libcurl4 are installed, libutf8proc2 only for the build machine.
        self.answers = {
            "aarch64-linux-gnu": "libc6:arm64: /lib/aarch64-linux-gnu/libc.so.6\n"
                                 "libcurl4:arm64: /usr/lib/aarch64-linux-gnu/libcurl.so.4\n",
            "x86_64-linux-gnu": "libutf8proc2:amd64: /usr/lib/x86_64-linux-gnu/libutf8proc.so.2\n"
                                "libc6:amd64: /lib/x86_64-linux-gnu/libc.so.6\n",
        }
        self.asked = []

    def search(self, patterns):
        self.asked.append(patterns)
        triplet = patterns[0].split("/")[1]
        return self.answers[triplet]

    def test_foreign_library_falls_back_to_the_native_package_name(self):
        got = packages.library_packages("arm64", ["aarch64-linux-gnu", "x86_64-linux-gnu"],
                                        ["libcurl.so.4", "libutf8proc.so.2", "libc.so.6"], self.search)
        self.assertEqual(got, {"libcurl.so.4": "libcurl4:arm64", "libutf8proc.so.2": "libutf8proc2:arm64",
                               "libc.so.6": "libc6:arm64"})
        # The second query asks only for what the first did not find.
        self.assertEqual(self.asked, [["*/aarch64-linux-gnu/libcurl.so.4", "*/aarch64-linux-gnu/libutf8proc.so.2",
                                       "*/aarch64-linux-gnu/libc.so.6"], ["*/x86_64-linux-gnu/libutf8proc.so.2"]])

    def test_all_found_first_asks_once_and_missing_fails(self):
        packages.library_packages("arm64", ["aarch64-linux-gnu", "x86_64-linux-gnu"], ["libc.so.6"], self.search)
        self.assertEqual(len(self.asked), 1)
        with self.assertRaisesRegex(packages.PackageError, "^arm64: no installed package holds libnone.so.1$"):
            packages.library_packages("arm64", ["aarch64-linux-gnu", "x86_64-linux-gnu"],
                                      ["libc.so.6", "libnone.so.1"], self.search)


class PrintUrisTest(unittest.TestCase):
    def test_file_names(self):
        output = ("'http://deb.debian.org/debian/pool/main/c/curl/libcurl4_7.88.1-10%2bdeb12u15_amd64.deb' "
                  "libcurl4_7.88.1-10+deb12u15_amd64.deb 391000 SHA256:ab12\n"
                  "'file:/var/cache/x/zlib1g_1%3a1.2.13_amd64.deb' zlib1g_1%3a1.2.13_amd64.deb 90000 SHA256:cd\n"
                  "Note, selecting something\n")
        self.assertEqual(packages.parse_print_uris(output),
                         ["libcurl4_7.88.1-10+deb12u15_amd64.deb", "zlib1g_1%3a1.2.13_amd64.deb"])


class FilesTest(unittest.TestCase):
    """take, find_library and ca_bundle on a small unpacked package."""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        self.pkg = os.path.join(self.dir.name, "pkg")
        self.root = os.path.join(self.dir.name, "root")
        lib = os.path.join(self.pkg, "usr/lib/x86_64-linux-gnu")
        os.makedirs(lib)
        os.makedirs(os.path.join(self.pkg, "lib64"))
        with open(os.path.join(lib, "libz.so.1.2.13"), "wb") as f:
            f.write(b"zlib")
        os.chmod(os.path.join(lib, "libz.so.1.2.13"), 0o755)
        os.symlink("libz.so.1.2.13", os.path.join(lib, "libz.so.1"))
        # The loader's link is absolute, as libc6's /lib64 one is.
        os.symlink("/usr/lib/x86_64-linux-gnu/libz.so.1", os.path.join(self.pkg, "lib64/ld.so"))
        os.symlink("loop-b", os.path.join(lib, "loop-a"))
        os.symlink("loop-a", os.path.join(lib, "loop-b"))
        os.symlink("../../nowhere", os.path.join(lib, "dangling"))

    def test_take_copies_each_link_and_the_file_at_the_end(self):
        got = packages.take(self.pkg, "lib64/ld.so", self.root)
        self.assertEqual(got, "usr/lib/x86_64-linux-gnu/libz.so.1.2.13")
        self.assertEqual(os.readlink(os.path.join(self.root, "lib64/ld.so")), "/usr/lib/x86_64-linux-gnu/libz.so.1")
        self.assertEqual(os.readlink(os.path.join(self.root, "usr/lib/x86_64-linux-gnu/libz.so.1")),
                         "libz.so.1.2.13")
        st = os.lstat(os.path.join(self.root, got))
        self.assertEqual(st.st_mode & 0o7777, 0o755)
        # Taking it again replaces what is there.
        self.assertEqual(packages.take(self.pkg, "usr/lib/x86_64-linux-gnu/libz.so.1", self.root), got)

    def test_take_fails_on_a_loop_or_a_missing_file(self):
        for path, message in [("usr/lib/x86_64-linux-gnu/loop-a", "too many links"),
                              ("usr/lib/x86_64-linux-gnu/dangling", "has no usr/nowhere"),
                              ("usr/lib/none.so", "has no usr/lib/none.so")]:
            with self.subTest(path):
                with self.assertRaisesRegex(packages.PackageError, message):
                    packages.take(self.pkg, path, self.root)

    def test_find_loader_at_its_path_or_under_usr(self):
        with open(os.path.join(self.pkg, "usr/lib/ld-linux-riscv64-lp64d.so.1"), "wb") as f:
            f.write(b"loader")
        cases = [("/lib64/ld.so", "lib64/ld.so"),
                 ("/lib/ld-linux-riscv64-lp64d.so.1", "usr/lib/ld-linux-riscv64-lp64d.so.1")]
        for interpreter, path in cases:
            with self.subTest(interpreter):
                self.assertEqual(packages.find_loader(self.pkg, interpreter), path)
        with self.assertRaisesRegex(packages.PackageError, "has no lib/ld-linux.so.3"):
            packages.find_loader(self.pkg, "/lib/ld-linux.so.3")

    def test_find_library(self):
        self.assertEqual(packages.find_library(self.pkg, "x86_64-linux-gnu", "libz.so.1"),
                         "usr/lib/x86_64-linux-gnu/libz.so.1")
        self.assertIsNone(packages.find_library(self.pkg, "aarch64-linux-gnu", "libz.so.1"))
        self.assertIsNone(packages.find_library(self.pkg, "x86_64-linux-gnu", "libnone.so"))

    def test_ca_bundle_in_byte_order_each_ending_in_a_line_feed(self):
        certs = os.path.join(self.dir.name, "certs")
        files = {"mozilla/B.crt": b"B\n", "mozilla/a.crt": b"a-no-newline", "Z.crt": b"Z\n",
                 "mozilla/empty.crt": b"", "mozilla/readme.txt": b"not a certificate\n"}
        for name, data in files.items():
            os.makedirs(os.path.dirname(os.path.join(certs, name)), exist_ok=True)
            with open(os.path.join(certs, name), "wb") as f:
                f.write(data)
        self.assertEqual(packages.ca_bundle(certs), b"Z\nB\na-no-newline\n")


class SimulatedInstallTest(unittest.TestCase):
    def test_each_package_apt_would_install_with_its_version(self):
        output = ("NOTE: This is only a simulation!\n"
                  "Inst libc6 (2.36-9+deb12u10 Debian:12.10/stable [armhf])\n"
                  "Inst zlib1g (1:1.2.13.dfsg-1 Debian:12.10/stable [armhf])\n"
                  "Conf libc6 (2.36-9+deb12u10 Debian:12.10/stable [armhf])\n"
                  " Inst indented (1.0 x)\n")
        self.assertEqual(packages.parse_simulated_install(output),
                         ["libc6=2.36-9+deb12u10", "zlib1g=1:1.2.13.dfsg-1"])
        self.assertEqual(packages.parse_simulated_install("0 upgraded, 0 newly installed\n"), [])


class DownloadTest(unittest.TestCase):
    def test_file_names_for_the_architecture_then_all(self):
        cases = [("libc6=2.36-9", "armhf", ["libc6_2.36-9_armhf.deb", "libc6_2.36-9_all.deb"]),
                 # apt writes an epoch's colon %3a in the file name.
                 ("zlib1g=1:1.2.13.dfsg-1", "arm64",
                  ["zlib1g_1%3a1.2.13.dfsg-1_arm64.deb", "zlib1g_1%3a1.2.13.dfsg-1_all.deb"])]
        for wanted, arch, names in cases:
            with self.subTest(wanted):
                self.assertEqual(packages.deb_file_names(wanted, arch), names)


class EmulatorRootTest(unittest.TestCase):
    """prepare_for_emulator on small roots as the packages leave them."""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        self.root = self.dir.name

    def make(self, *folders):
        for folder in folders:
            os.makedirs(os.path.join(self.root, folder), exist_ok=True)

    def test_an_absolute_loader_link_stays_inside_the_root(self):
        self.make("lib64", "lib/powerpc64le-linux-gnu")
        os.symlink("/lib/powerpc64le-linux-gnu/ld64.so.2", os.path.join(self.root, "lib64/ld64.so.2"))
        packages.prepare_for_emulator(self.root, "/lib64/ld64.so.2", "ppc64el")
        self.assertEqual(os.readlink(os.path.join(self.root, "lib64/ld64.so.2")),
                         "../lib/powerpc64le-linux-gnu/ld64.so.2")
        with open(os.path.join(self.root, "etc/ld.so.cache"), "rb") as f:
            self.assertEqual(f.read(), b"")

    def test_usr_folders_are_linked_where_the_top_one_is_missing(self):
        # Debian 13: everything under usr/, the loader a relative link there.
        self.make("usr/lib/aarch64-linux-gnu", "usr/bin", "sbin")
        os.symlink("aarch64-linux-gnu/ld-linux-aarch64.so.1", os.path.join(self.root, "usr/lib/ld-linux-aarch64.so.1"))
        packages.prepare_for_emulator(self.root, "/lib/ld-linux-aarch64.so.1", "arm64")
        self.assertEqual(os.readlink(os.path.join(self.root, "lib")), "usr/lib")
        self.assertEqual(os.readlink(os.path.join(self.root, "bin")), "usr/bin")
        self.assertFalse(os.path.islink(os.path.join(self.root, "sbin")))
        self.assertFalse(os.path.lexists(os.path.join(self.root, "lib64")))
        self.assertEqual(os.readlink(os.path.join(self.root, "lib/ld-linux-aarch64.so.1")),
                         "aarch64-linux-gnu/ld-linux-aarch64.so.1")

    def test_a_missing_loader_is_named(self):
        self.make("lib")
        with self.assertRaisesRegex(packages.PackageError, "^no armel package holds /lib/ld-linux.so.3$"):
            packages.prepare_for_emulator(self.root, "/lib/ld-linux.so.3", "armel")


class DebSrcTest(unittest.TestCase):
    def test_one_line_entries_of_debian_binary_archives(self):
        text = ("deb http://deb.debian.org/debian bookworm main\n"
                "# deb http://deb.debian.org/debian bookworm contrib\n"
                "deb-src http://deb.debian.org/debian bookworm main\n"
                "deb [arch=amd64] https://packages.example.com/apt stable main\n"
                "deb http://security.debian.org/debian-security bookworm-security main\n")
        self.assertEqual(packages.deb_src_lines(text),
                         ["deb-src http://deb.debian.org/debian bookworm main",
                          "deb-src http://security.debian.org/debian-security bookworm-security main"])

    def test_deb822_stanzas_of_debian_binary_archives(self):
        text = ("\nTypes: deb\nURIs: http://deb.debian.org/debian\nSuites: trixie\nComponents: main\n\n\n"
                "Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: trixie\n\n"
                "Types: deb deb-src\nURIs: http://deb.debian.org/debian-security\nSuites: trixie-security\n\n"
                "Types: deb\nURIs: https://packages.example.com/apt\nSuites: stable\n")
        self.assertEqual(packages.deb_src_stanzas(text), [
            "Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: trixie\nComponents: main",
            "Types: deb-src\nURIs: http://deb.debian.org/debian-security\nSuites: trixie-security"])
