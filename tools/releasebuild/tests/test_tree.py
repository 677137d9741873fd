import os
import tempfile
import unittest

from releasebuild import tree


class Sha256SumsTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def write(self, *names):
        for name in names:
            path = os.path.join(self.dir.name, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(name)

    def test_byte_order_and_what_is_left_out(self):
        self.write("b", "B", "a-b", "a/z", "SHA256SUMS", "SHA256SUMS.asc", "apt/dists/bookworm/InRelease",
                   "apt/dists/bookworm/Release.gpg", "apt/dists/bookworm/Release", "apt/InRelease", "x/SHA256SUMS")
        sums = tree.sha256sums(self.dir.name, digest=lambda path: os.path.relpath(path, self.dir.name).upper())
        self.assertEqual(sums, "B  B\nA-B  a-b\nA/Z  a/z\nAPT/INRELEASE  apt/InRelease\n"
                               "APT/DISTS/BOOKWORM/RELEASE  apt/dists/bookworm/Release\nB  b\n"
                               "X/SHA256SUMS  x/SHA256SUMS\n")

    def test_names_sha256sum_would_escape_are_refused(self):
        for name in ("line\nfeed", "back\\slash"):
            with self.subTest(name), tempfile.TemporaryDirectory() as d:
                open(os.path.join(d, name), "w").close()
                with self.assertRaisesRegex(ValueError, "a name SHA256SUMS cannot hold"):
                    tree.sha256sums(d)
