import unittest

from releasecheck import sums
from releasecheck.processes import CheckError

SUMS = """\
1111  tarnvik_0.1.0_amd64.deb
2222 *tarnvik-0.1.0-linux-amd64.tar.gz
3333  apt/tarnvik-archive-keyring.gpg
4444  apt/pool/main/t/tarnvik/tarnvik_0.1.0_amd64.deb
"""


class NamesTest(unittest.TestCase):
    def test_names_keyring_and_the_artefact_to_change(self):
        names = sums.listed_names(SUMS)
        self.assertEqual(names, ["tarnvik_0.1.0_amd64.deb", "tarnvik-0.1.0-linux-amd64.tar.gz",
                                 "apt/tarnvik-archive-keyring.gpg", "apt/pool/main/t/tarnvik/tarnvik_0.1.0_amd64.deb"])
        self.assertEqual(sums.keyring(names), "apt/tarnvik-archive-keyring.gpg")
        self.assertEqual(sums.artefact(names), "tarnvik_0.1.0_amd64.deb")

    def test_the_keyring_and_the_test_mark_are_never_the_artefact_changed(self):
        cases = [(["tarnvik-archive-keyring.gpg", "x.zip"], "tarnvik-archive-keyring.gpg", "x.zip"),
                 (["THROWAWAY-KEY", "tarnvik-archive-keyring.gpg", "x.zip"], "tarnvik-archive-keyring.gpg", "x.zip"),
                 (["apt/tarnvik-archive-keyring.gpg", "apt/pool/a.deb"], "apt/tarnvik-archive-keyring.gpg",
                  "apt/pool/a.deb")]
        for names, key, changed in cases:
            with self.subTest(names):
                self.assertEqual(sums.keyring(names), key)
                self.assertEqual(sums.artefact(names), changed)
        for names in ([], ["x.zip"]):
            with self.subTest(names), self.assertRaises(CheckError):
                sums.keyring(names)
        with self.assertRaises(CheckError):
            sums.artefact(["tarnvik-archive-keyring.gpg"])


class ChangedByteTest(unittest.TestCase):
    def test_one_byte_differs_and_sums_still_parse(self):
        cases = [(b"abcdef", "a.deb", 3), (b"x", "a.deb", 0),
                 (b"0123  a\n", "SHA256SUMS", 0), (b"f123  a\n", "SHA256SUMS", 0)]
        for data, name, at in cases:
            with self.subTest(data=data, name=name):
                changed = sums.changed_byte(data, name)
                self.assertEqual(len(changed), len(data))
                self.assertEqual([i for i in range(len(data)) if changed[i] != data[i]], [at])
                if name == "SHA256SUMS":
                    self.assertIn(changed[:1], b"0123456789abcdef")
        with self.assertRaises(CheckError):
            sums.changed_byte(b"", "a.deb")


class VerdictTest(unittest.TestCase):
    def test_every_outcome_must_be_the_expected_one(self):
        release, artefact, signed = sums.cases(["a.deb", "tarnvik-archive-keyring.gpg"])
        self.assertEqual(artefact.changed, "a.deb")
        cases = [(release, True, True, True, "the release: sha256sum -c passes, gpgv passes"),
                 (artefact, False, True, True, "one byte of a.deb changed: sha256sum -c fails, gpgv passes"),
                 (artefact, True, True, False, "one byte of a.deb changed: sha256sum -c passes, gpgv passes "
                                               "(expected sha256sum -c fails, gpgv passes)"),
                 (signed, False, True, False, "one byte of SHA256SUMS changed: sha256sum -c fails, gpgv passes "
                                              "(expected sha256sum -c fails, gpgv fails)")]
        for case, sums_pass, gpgv_pass, good, line in cases:
            with self.subTest(line):
                self.assertEqual(sums.verdict(case, sums_pass, gpgv_pass), (line, good))
