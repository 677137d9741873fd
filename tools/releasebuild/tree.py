"""The release folder as a whole: its checksum file and its files' fixed
times and modes."""

import fnmatch
import os

from .components import file_sha256

# What SHA256SUMS leaves out: itself and the signatures, which differ from
# one signing to the next although what they sign does not.
UNLISTED = ("SHA256SUMS", "SHA256SUMS.asc", "apt/dists/*/InRelease", "apt/dists/*/Release.gpg")


def files(root):
    """Returns the paths of the files under `root`, relative and with "/",
    in byte order."""
    found = []
    for dirpath, _, names in os.walk(root):
        for name in names:
            found.append(os.path.relpath(os.path.join(dirpath, name), root).replace(os.sep, "/"))
    return sorted(found, key=os.fsencode)


def listed(path):
    return not any(fnmatch.fnmatchcase(path, pattern) for pattern in UNLISTED)


def sha256sums(root, digest=file_sha256):
    """Returns SHA256SUMS for the files under `root` that it lists, as
    `sha256sum` writes it and `sha256sum -c` reads it from `root`: "<hex>
    <path>" with two blanks, in byte order of the paths. Raises ValueError
    for a name that sha256sum would have to escape (a line feed, a
    backslash)."""
    lines = []
    for path in files(root):
        if not listed(path):
            continue
        if "\n" in path or "\\" in path:
            raise ValueError(f"{path!r}: a name SHA256SUMS cannot hold as it is")
        lines.append(f"{digest(os.path.join(root, path))}  {path}\n")
    return "".join(lines)


def settle(root, epoch):
    """Gives every file under `root` mode 0644, every folder 0755, and all
    of them, `root` too, the time `epoch`."""
    for dirpath, dirnames, names in os.walk(root, topdown=False):
        for name in names:
            path = os.path.join(dirpath, name)
            os.chmod(path, 0o644)
            os.utime(path, (epoch, epoch))
        for name in dirnames:
            path = os.path.join(dirpath, name)
            os.chmod(path, 0o755)
            os.utime(path, (epoch, epoch))
    os.chmod(root, 0o755)
    os.utime(root, (epoch, epoch))
