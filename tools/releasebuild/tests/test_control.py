import unittest

from releasebuild import control


class ControlTest(unittest.TestCase):
    def test_paragraphs(self):
        text = ("# a comment\nPackage: libz1\nDescription: short\n long\n .\n  indented\nSource: zlib (1:1.2)\n"
                "\n\nLicense: Zlib\n\ttext\n")
        self.assertEqual(control.paragraphs(text), [
            {"Package": "libz1", "Description": "short\nlong\n\n indented", "Source": "zlib (1:1.2)"},
            {"License": "Zlib\ntext"},
        ])
        for bad in (" starts with a continuation\n", "Package: a\nno colon here\n"):
            with self.subTest(bad), self.assertRaises(ValueError):
                control.paragraphs(bad)

    def test_unsigned(self):
        signed = ("-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA512\n\nSource: curl\n- -----dash escaped\n"
                  "-----BEGIN PGP SIGNATURE-----\n\nabc\n-----END PGP SIGNATURE-----\n")
        self.assertEqual(control.unsigned(signed), "Source: curl\n-----dash escaped\n")
        self.assertEqual(control.unsigned("Source: curl\n"), "Source: curl\n")

    def test_upstream_version(self):
        for version, want in [("7.88.1-10+deb12u15", "7.88.1"), ("1:1.2.13.dfsg-1", "1.2.13.dfsg"),
                              ("2.8.0", "2.8.0"), ("1:2.3-a-4", "2.3-a")]:
            with self.subTest(version):
                self.assertEqual(control.upstream_version(version), want)
