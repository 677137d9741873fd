"""A clean root of a Debian release for apt to install into, made by
mmdebstrap once per release and kept as a tarball, unpacked afresh for each
run."""

import contextlib
import os
import shutil
import tempfile

from .processes import CheckError, must, run

def cached_tarball(cache_dir, suite, say):
    """Returns the tarball SUITE-apt.tar of a root of the Debian release
    `suite` (mmdebstrap --variant=apt, with apt's lists kept so that an
    update fetches little), making it when missing. Raises CheckError when
    mmdebstrap fails."""
    tarball = os.path.join(cache_dir, f"{suite}-apt.tar")
    if os.path.isfile(tarball):
        return tarball
    os.makedirs(cache_dir, exist_ok=True)
    say(f"making {tarball} with mmdebstrap (once)")
    partial = os.path.join(cache_dir, f".{suite}-apt.partial.tar")
    must(["mmdebstrap", "--mode=root", "--variant=apt", "--skip=cleanup/apt/lists", suite, partial])
    os.replace(partial, tarball)
    return tarball


class Root:
    """An unpacked root: runs commands in it through chroot."""

    def __init__(self, path):
        self.path = path

    def file(self, inside):
        return os.path.join(self.path, inside.lstrip("/"))

    def run(self, *args):
        return run(["chroot", self.path, "env", "DEBIAN_FRONTEND=noninteractive", "LC_ALL=C.UTF-8", *args])

    def must(self, *args):
        return must(["chroot", self.path, "env", "DEBIAN_FRONTEND=noninteractive", "LC_ALL=C.UTF-8", *args])

    def run_offline(self, *args):
        """Runs `args` in the root, as they are (no environment added), in a
        network namespace of its own, which has no way out: what runs there
        cannot reach any network."""
        return run(["unshare", "--net", "chroot", self.path, *args], timeout=60)


@contextlib.contextmanager
def unpacked_root(tarball, parent):
    """Unpacks `tarball` in a new folder under `parent` with /proc mounted; yields a Root,
    then unmounts /proc and removes the root. A root whose /proc cannot be
    unmounted is left in place, named in the CheckError."""
    path = tempfile.mkdtemp(prefix=".root-", dir=parent)
    must(["tar", "-C", path, "--numeric-owner", "-xf", tarball])
    proc = os.path.join(path, "proc")
    mounted = False
    try:
        must(["mount", "-t", "proc", "proc", proc])
        mounted = True
        yield Root(path)
    finally:
        if mounted and run(["umount", proc]).returncode != 0 and run(["umount", "-l", proc]).returncode != 0:
            raise CheckError(f"cannot unmount {proc}: the root {path} is left in place")
        if not os.path.ismount(proc):
            shutil.rmtree(path)
