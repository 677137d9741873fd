"""A target's corpus: its size, a working copy of it, and replacing it with
a merged one without ever leaving half a corpus in its place."""

import os
import shutil
from dataclasses import dataclass


@dataclass(frozen=True)
class Size:
    files: int
    bytes: int


def measure(folder):
    """Returns the number and total size of the files in `folder` (none
    when it does not exist)."""
    if not os.path.isdir(folder):
        return Size(0, 0)
    sizes = [entry.stat().st_size for entry in os.scandir(folder) if entry.is_file()]
    return Size(len(sizes), sum(sizes))


def copy_inputs(source, into):
    """Creates the folder `into` and copies the files of `source` into it
    (nothing when `source` does not exist)."""
    os.makedirs(into)
    if os.path.isdir(source):
        for entry in os.scandir(source):
            if entry.is_file():
                shutil.copyfile(entry.path, os.path.join(into, entry.name))


class Staging:
    """The folders in which the corpus `folder` is replaced: `new` receives
    the merge, `old` holds the replaced corpus for the moment between two
    renames. Both must be on the corpus's file system, and their parent
    is created when missing."""

    def __init__(self, folder, staging):
        self.folder = folder
        self.new = os.path.join(staging, "new")
        self.old = os.path.join(staging, "old")
        os.makedirs(staging, exist_ok=True)

    def prepare(self):
        """Puts back a corpus that an interrupted replace() left in `old`,
        throws away what an interrupted merge left, and returns the empty
        folder `new`."""
        os.makedirs(os.path.dirname(self.folder), exist_ok=True)
        if os.path.isdir(self.old):
            if os.path.exists(self.folder):
                shutil.rmtree(self.old)
            else:
                os.rename(self.old, self.folder)
        if os.path.exists(self.new):
            shutil.rmtree(self.new)
        os.makedirs(self.new)
        return self.new

    def replace(self):
        """Moves the finished merge in `new` into the corpus's place."""
        if os.path.exists(self.folder):
            os.rename(self.folder, self.old)
        os.rename(self.new, self.folder)
        if os.path.exists(self.old):
            shutil.rmtree(self.old)
