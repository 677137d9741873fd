import os
import re
import tempfile
import unittest

from imagebuild.version import VersionError, read_version


class ReadVersionTest(unittest.TestCase):
    def test_cases(self):
        cases = [
            # (content of the file, the version or the error's end)
            (b"0.1.0\n", "0.1.0"),
            (b"12.0.34", "12.0.34"),
            (b"0.1.0\r\n", "0.1.0"),
            (b"0.1\n", "holds '0.1\\n', not one version MAJOR.MINOR.PATCH"),
            (b"v0.1.0\n", "not one version MAJOR.MINOR.PATCH"),
            (b"0.1.0-rc1\n", "not one version MAJOR.MINOR.PATCH"),
            (b"0.1.0 \n", "not one version MAJOR.MINOR.PATCH"),
            (b"0.1.0\n0.2.0\n", "not one version MAJOR.MINOR.PATCH"),
            (b"0.1.0\n\n", "not one version MAJOR.MINOR.PATCH"),
            (b"\xd9\xa1.0.0\n", "not one version MAJOR.MINOR.PATCH"),  # an Arabic-Indic digit one
            (b"", "holds '', not one version MAJOR.MINOR.PATCH"),
            (None, "No such file or directory"),
        ]
        with tempfile.TemporaryDirectory() as d:
            for n, (content, want) in enumerate(cases):
                with self.subTest(content):
                    path = os.path.join(d, f"VERSION{n}")
                    if content is not None:
                        with open(path, "wb") as f:
                            f.write(content)
                    if re.fullmatch(r"[0-9.]+", want):
                        self.assertEqual(read_version(path), want)
                        continue
                    with self.assertRaises(VersionError) as raised:
                        read_version(path)
                    message = str(raised.exception)
                    self.assertTrue(message.startswith(f"{path}: ") and message.endswith(want), message)

    def test_the_checkout_holds_one_version(self):
        self.assertRegex(read_version(), r"^[0-9]+\.[0-9]+\.[0-9]+$")
