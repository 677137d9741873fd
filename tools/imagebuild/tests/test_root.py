import os
import tempfile
import unittest

from imagebuild import root
from imagebuild.packages import PackageError


class FakeUnpacker:
    """Unpacks from a table of package name -> {relative path: text or
    ("link", target)}, as dpkg-deb would into `into`/<name>."""

    def __init__(self, into, archive):
        self.into = into
        self.archive = archive
        self.dirs = {}
        self.asked = []

    def unpack(self, names):
        for name in names:
            self.asked.append(name)
            package = name.split(":")[0]
            for path, content in self.archive[package].items():
                full = os.path.join(self.into, package, path)
                os.makedirs(os.path.dirname(full), exist_ok=True)
                if isinstance(content, tuple):
                    os.symlink(content[1], full)
                else:
                    with open(full, "w") as f:
                        f.write(content)
            self.dirs[name] = os.path.join(self.into, package)


class CopyrightFilesTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        self.base = os.path.join(self.dir.name, "base")
        self.archive = {
            "libc6": {"usr/share/doc/libc6/copyright": "glibc terms\n"},
            "libgcc-s1": {"usr/share/doc/libgcc-s1": ("link", "gcc-12-base")},
            "libstdc++6": {"usr/share/doc/libstdc++6": ("link", "gcc-12-base")},
            "gcc-12-base": {"usr/share/doc/gcc-12-base/copyright": "gcc terms\n"},
            "libbare": {"usr/lib/libbare.so.1": "elf"},
        }
        self.unpacker = FakeUnpacker(os.path.join(self.dir.name, "packages"), self.archive)

    def read(self, package):
        with open(os.path.join(self.base, f"usr/share/doc/{package}/copyright")) as f:
            return f.read()

    def test_a_linked_documentation_folder_gets_the_linked_packages_file(self):
        self.unpacker.unpack(["libc6:armel", "libgcc-s1:armel", "libstdc++6:armel"])
        root.copy_copyright_files(self.unpacker, "armel", self.base)
        self.assertEqual(self.read("libc6"), "glibc terms\n")
        self.assertEqual(self.read("libgcc-s1"), "gcc terms\n")
        self.assertEqual(self.read("libstdc++6"), "gcc terms\n")
        # The package that holds the text is unpacked once, and has its own.
        self.assertEqual(self.unpacker.asked.count("gcc-12-base:armel"), 1)
        self.assertEqual(self.read("gcc-12-base"), "gcc terms\n")
        self.assertFalse(os.path.islink(os.path.join(self.base, "usr/share/doc/libgcc-s1")))

    def test_a_package_without_a_copyright_file_fails(self):
        self.unpacker.unpack(["libc6:armel", "libbare:armel"])
        with self.assertRaisesRegex(PackageError, "libbare has no copyright file"):
            root.copy_copyright_files(self.unpacker, "armel", self.base)


if __name__ == "__main__":
    unittest.main()
