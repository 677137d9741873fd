import os
import subprocess
import tempfile
import unittest

from releasebuild import signing

COLONS = """\
sec:u:255:22:AAAA1111:1765900000:::u:::scESC:::+:::ed25519:::0:
fpr:::::::::1111222233334444555566667777888899990000:
grp:::::::::ABCD:
uid:u::::1765900000::HASH::Someone <a@example.org>::::::::::0:
ssb:u:255:18:BBBB2222:1765900000::::::e:::+:::cv25519::
fpr:::::::::SUBKEY00000000000000000000000000000000:
sec:u:255:22:CCCC3333:1765900000:::u:::scESC:::+:::ed25519:::0:
fpr:::::::::AAAABBBBCCCCDDDDEEEEFFFF0000111122223333:
"""


class SecretKeysTest(unittest.TestCase):
    def test_primary_keys_only(self):
        self.assertEqual(signing.secret_keys(COLONS), ["1111222233334444555566667777888899990000",
                                                       "AAAABBBBCCCCDDDDEEEEFFFF0000111122223333"])
        self.assertEqual(signing.secret_keys(""), [])


class SignerTest(unittest.TestCase):
    """A maintainer's home with two keys, one protected by a passphrase."""

    @classmethod
    def setUpClass(cls):
        cls.home = tempfile.mkdtemp()
        cls.dir = tempfile.mkdtemp()
        cls.passphrase = os.path.join(cls.dir, "passphrase")
        with open(cls.passphrase, "w") as f:
            f.write("secret words\n")
        for uid, passphrase in [("Plain <plain@example.org>", ""), ("Locked <locked@example.org>", "secret words")]:
            subprocess.run(["gpg", "--batch", "--homedir", cls.home, "--pinentry-mode", "loopback", "--passphrase",
                            passphrase, "--quick-generate-key", uid, "ed25519", "sign", "1d"], check=True,
                           capture_output=True)

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["gpgconf", "--homedir", cls.home, "--kill", "all"], capture_output=True)
        for d in (cls.home, cls.dir):
            subprocess.run(["rm", "-rf", d], check=True)

    def test_the_key_must_be_one(self):
        cases = [(None, f"{self.home}: 2 secret keys, not one"),
                 ("nobody@example.org", f"{self.home}: 0 secret keys match nobody@example.org, not one"),
                 ("example.org", f"{self.home}: 2 secret keys match example.org, not one")]
        for key, message in cases:
            with self.subTest(key), self.assertRaises(signing.SigningError) as raised:
                signing.Signer(self.home, key)
            self.assertEqual(str(raised.exception), message)

    def test_a_protected_key_signs_with_its_passphrase_and_gpgv_checks_against_the_export(self):
        signer = signing.Signer(self.home, "locked@example.org", self.passphrase)
        data, signature, keyring = (os.path.join(self.dir, n) for n in ("data", "data.asc", "key.gpg"))
        with open(data, "w") as f:
            f.write("signed text\n")
        signer.sign(data, signature)
        signer.export(keyring)
        signing.verify(keyring, signature, data)
        # The other key of the home is not in the export.
        other = signing.Signer(self.home, "plain@example.org")
        other.sign(data, signature)
        with self.assertRaisesRegex(signing.SigningError, "(?s)data.asc: bad signature: .*No public key"):
            signing.verify(keyring, signature, data)
