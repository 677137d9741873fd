"""The check of SHA256SUMS and its signature: they pass on the release and
fail on a copy with one byte changed in an artefact or in SHA256SUMS."""

import os
import shutil
import tempfile
from dataclasses import dataclass

from releasebuild.signing import THROWAWAY_MARKER

from .processes import CheckError, last_lines, run

KEYRINGS = ("apt/tarnvik-archive-keyring.gpg", "tarnvik-archive-keyring.gpg")


@dataclass(frozen=True)
class Case:
    what: str          # what the copy is, as printed
    changed: str       # the file changed in it, "" for none
    sums_pass: bool    # what `sha256sum -c` must say
    gpgv_pass: bool    # what gpgv must say


def listed_names(sums_text):
    """Returns the file names SHA256SUMS lists, in its order."""
    names = []
    for line in sums_text.splitlines():
        if line.strip():
            _, _, name = line.partition(" ")
            names.append(name[1:] if name[:1] in " *" else name)
    return names


def keyring(names):
    """Returns the release's public key among `names`. Raises CheckError
    when it lists none."""
    found = [k for k in KEYRINGS if k in names]
    if not found:
        raise CheckError(f"SHA256SUMS lists no keyring ({' or '.join(KEYRINGS)})")
    return found[0]


def artefact(names):
    """Returns the artefact to change: the first top-level file that is
    neither the keyring (the keyring is what the signature is checked with)
    nor the mark of a test release, which is no artefact."""
    others = [name for name in names if name not in KEYRINGS and name != THROWAWAY_MARKER]
    top = [name for name in others if "/" not in name]
    if others:
        return (top or others)[0]
    raise CheckError("SHA256SUMS lists no artefact")


def cases(names):
    changed = artefact(names)
    return [Case("the release", "", True, True),
            Case(f"one byte of {changed} changed", changed, False, True),
            Case("one byte of SHA256SUMS changed", "SHA256SUMS", False, False)]


def changed_byte(data, name):
    """Returns `data` with one byte changed. In SHA256SUMS it is the first
    digit of the first digest, changed to another hex digit, so that the
    line still parses and names a digest that is wrong; elsewhere the
    middle byte."""
    if not data:
        raise CheckError(f"{name} is empty: no byte to change")
    if name == "SHA256SUMS":
        return (b"1" if data[:1] == b"0" else b"0") + data[1:]
    at = len(data) // 2
    return data[:at] + bytes([data[at] ^ 0x01]) + data[at + 1:]


def verdict(case, sums_pass, gpgv_pass):
    """Returns (line, whether the outcome is the one expected)."""
    def said(ok):
        return "passes" if ok else "fails"
    good = (sums_pass, gpgv_pass) == (case.sums_pass, case.gpgv_pass)
    line = f"{case.what}: sha256sum -c {said(sums_pass)}, gpgv {said(gpgv_pass)}"
    if not good:
        line += f" (expected sha256sum -c {said(case.sums_pass)}, gpgv {said(case.gpgv_pass)})"
    return line, good


def check(dist, say):
    """Runs sha256sum -c and gpgv on `dist` and on the changed copies;
    reports each through `say`. Returns whether every outcome was right."""
    with open(os.path.join(dist, "SHA256SUMS"), encoding="utf-8") as f:
        names = listed_names(f.read())
    key = os.path.abspath(os.path.join(dist, keyring(names)))
    say(f"{len(names)} files listed in SHA256SUMS, signature checked against {keyring(names)}")
    ok = True
    with tempfile.TemporaryDirectory(prefix="release-check-sums-") as work:
        for case in cases(names):
            where = dist
            if case.changed:
                where = os.path.join(work, case.changed.replace("/", "_"))
                shutil.copytree(dist, where, symlinks=True)
                path = os.path.join(where, case.changed)
                with open(path, "rb") as f:
                    data = f.read()
                with open(path, "wb") as f:
                    f.write(changed_byte(data, case.changed))
            sums = run(["sha256sum", "--check", "--quiet", "--strict", "SHA256SUMS"], cwd=where)
            gpgv = run(["gpgv", "--homedir", work, "--keyring", key, "SHA256SUMS.asc", "SHA256SUMS"], cwd=where)
            line, good = verdict(case, sums.returncode == 0, gpgv.returncode == 0)
            say(line)
            if not good:
                say(last_lines(sums.stdout + sums.stderr + gpgv.stderr))
            ok = ok and good
            if case.changed:
                shutil.rmtree(where)
    return ok
