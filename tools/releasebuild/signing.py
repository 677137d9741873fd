"""OpenPGP signatures with gpg, and their checks with gpgv as apt makes them."""

import contextlib
import os
import shutil
import subprocess
import tempfile

THROWAWAY_UID = "tarnvik release TEST ONLY (throwaway key) <release-test@tarnvik.invalid>"

# The file that marks a release signed with a throwaway key, at its top.
# SHA256SUMS lists it like any other file, so the signature covers it: a
# copy from which the file was deleted still names it in SHA256SUMS, and
# taking it out of there breaks the signature.
THROWAWAY_MARKER = "THROWAWAY-KEY"
THROWAWAY_TEXT = """\
This release is signed with a throwaway key, made for one run of
tools/release and deleted after it. It is for testing only: do not publish
it, and do not trust its key for anything. tools/release-check refuses it
unless given --allow-throwaway-key.
"""


class SigningError(Exception):
    pass


def secret_keys(colons):
    """Returns the fingerprints of the primary secret keys in `gpg
    --with-colons --list-secret-keys` output, in order."""
    keys = []
    primary = False
    for line in colons.splitlines():
        fields = line.split(":")
        if fields[0] in ("sec", "ssb"):
            primary = fields[0] == "sec"
        elif fields[0] == "fpr" and primary:
            keys.append(fields[9])
            primary = False
    return keys


class Signer:
    """Signs with one secret key of a gpg home: `homedir` (None: GNUPGHOME or
    gpg's default) and `key` (an id, fingerprint or user id; None: the
    home's only secret key). A passphrase, when the key has one, is read
    from `passphrase_file`, else asked for by gpg's agent."""

    def __init__(self, homedir=None, key=None, passphrase_file=None):
        self.gpg = ["gpg", "--batch", "--no-tty"] + (["--homedir", homedir] if homedir else [])
        self.passphrase = ["--pinentry-mode", "loopback", "--passphrase-file", passphrase_file] \
            if passphrase_file else []
        listed = subprocess.run(self.gpg + ["--with-colons", "--list-secret-keys", *([key] if key else [])],
                                capture_output=True, text=True)
        found = secret_keys(listed.stdout) if listed.returncode == 0 else []
        if len(found) != 1:
            where = homedir or os.environ.get("GNUPGHOME", "gpg's default home")
            what = f"secret keys match {key}" if key else "secret keys"
            raise SigningError(f"{where}: {len(found)} {what}, not one")
        self.fingerprint = found[0]

    def _run(self, *args):
        result = subprocess.run(self.gpg + list(args), capture_output=True)
        if result.returncode != 0:
            raise SigningError(f"gpg {' '.join(args)} failed: {result.stderr.decode(errors='replace').strip()}")
        return result.stdout

    def export(self, keyring):
        """Writes the public key, binary, to the file `keyring` (for apt's
        signed-by and gpgv's --keyring)."""
        self._run("--export-options", "export-minimal", "--output", keyring, "--yes", "--export",
                  self.fingerprint)

    def sign(self, path, output, clear=False):
        """Writes an ASCII-armoured signature of the file `path` to `output`:
        detached, or with `clear` the clear-signed text (InRelease)."""
        how = ["--clearsign"] if clear else ["--armor", "--detach-sign"]
        # By fingerprint alone gpg signs with the key's newest signing
        # subkey, the one a maintainer whose primary key is kept offline has.
        self._run(*self.passphrase, "--local-user", self.fingerprint, "--digest-algo", "SHA512",
                  "--yes", "--output", output, *how, path)


@contextlib.contextmanager
def throwaway_home():
    """Makes a gpg home holding a new signing key without a passphrase
    (user id THROWAWAY_UID, valid for 7 days), yields its folder, and
    removes it, its agent ended, afterwards."""
    home = tempfile.mkdtemp(prefix="tarnvik-gpg-")
    try:
        os.chmod(home, 0o700)
        result = subprocess.run(["gpg", "--batch", "--homedir", home, "--pinentry-mode", "loopback",
                                 "--passphrase", "", "--quick-generate-key", THROWAWAY_UID, "ed25519", "sign",
                                 "7d"], capture_output=True)
        if result.returncode != 0:
            raise SigningError(f"gpg cannot make a key: {result.stderr.decode(errors='replace').strip()}")
        yield home
    finally:
        # The agent that gpg started for this home ends by its own socket.
        subprocess.run(["gpgconf", "--homedir", home, "--kill", "all"], capture_output=True)
        shutil.rmtree(home, ignore_errors=True)


def marked_throwaway(release, listed_names):
    """Returns whether the release folder `release`, whose SHA256SUMS lists
    `listed_names`, is marked as signed with a throwaway key: it holds the
    marker file, or its SHA256SUMS lists it."""
    return THROWAWAY_MARKER in listed_names or os.path.lexists(os.path.join(release, THROWAWAY_MARKER))


def verify(keyring, signature, data=None, output=None):
    """Checks `signature` (with `data` when detached) against the keys in
    `keyring` alone, as apt does, with gpgv; with `output`, writes the
    clear-signed text there. Raises SigningError with gpgv's words."""
    with tempfile.TemporaryDirectory() as home:
        args = ["gpgv", "--homedir", home, "--keyring", os.path.abspath(keyring)]
        if output:
            args += ["--output", output]
        result = subprocess.run(args + [signature] + ([data] if data else []), capture_output=True)
    if result.returncode != 0:
        raise SigningError(f"{signature}: bad signature: {result.stderr.decode(errors='replace').strip()}")
