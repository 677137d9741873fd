"""Reproducible tar archives: the same files give the same bytes whatever
their times, owners or the order the file system lists them in."""

import hashlib
import io
import os
import stat
import subprocess
import tarfile


class _TarInfo(tarfile.TarInfo):
    """A tar header as GNU tar writes it, also for a name or link target
    over 100 bytes: GNU tar gives the extra ././@LongLink header mode 0644
    where Python's tarfile gives it 0."""

    @classmethod
    def _create_gnu_long_header(cls, name, type, encoding, errors):
        name = name.encode(encoding, errors) + tarfile.NUL
        info = {"name": "././@LongLink", "type": type, "size": len(name), "magic": tarfile.GNU_MAGIC,
                "mode": 0o644}
        return cls._create_header(info, tarfile.USTAR_FORMAT, encoding, errors) + cls._create_payload(name)


def _walk(root, rel):
    """Yields `rel` and, for a folder, everything in it: each folder's
    entries in byte order of their names, a folder's contents right after
    it (the order of GNU tar's --sort=name)."""
    yield rel
    path = os.path.join(root, rel)
    if os.path.isdir(path) and not os.path.islink(path):
        for name in sorted(os.listdir(path), key=os.fsencode):
            yield from _walk(root, os.path.join(rel, name))


def write_tar(out, root, members, mtime):
    """Writes to the binary stream `out` a GNU tar archive of `members`
    (paths relative to `root`, "." for all of it) in the order given, each
    folder's contents sorted, every entry owned by 0:0 without names and
    dated `mtime`. Regular files, folders and symbolic links only; raises
    ValueError naming anything else."""
    with tarfile.open(fileobj=out, mode="w", format=tarfile.GNU_FORMAT) as tar:
        for member in members:
            for rel in _walk(root, member):
                path = os.path.join(root, rel)
                st = os.lstat(path)
                info = _TarInfo(rel)
                info.mode = st.st_mode & 0o7777
                info.uid = info.gid = 0
                info.uname = info.gname = ""
                info.mtime = mtime
                if stat.S_ISREG(st.st_mode):
                    info.size = st.st_size
                    with open(path, "rb") as f:
                        tar.addfile(info, f)
                    continue
                if stat.S_ISDIR(st.st_mode):
                    info.type = tarfile.DIRTYPE
                elif stat.S_ISLNK(st.st_mode):
                    info.type = tarfile.SYMTYPE
                    info.linkname = os.readlink(path)
                else:
                    raise ValueError(f"{path}: neither a file, a folder nor a link")
                tar.addfile(info)


def gzip_bytes(data):
    """Compresses `data` with `gzip -9 -n`: without a file name and with
    time 0 in the header, so equal input gives equal output. The gzip
    program rather than Python's zlib: its stream differs from zlib's, and
    with it the layers keep the digests the builder's earlier shell version
    gave them."""
    return subprocess.run(["gzip", "-9", "-n", "-c"], input=data, capture_output=True, check=True).stdout


def sha256(data):
    return "sha256:" + hashlib.sha256(data).hexdigest()


class Layer:
    """A root folder as an image layer: `data` the gzip-compressed tar,
    `digest` and `size` its blob's, `diff_id` the uncompressed tar's digest."""

    def __init__(self, root, mtime):
        tar = io.BytesIO()
        write_tar(tar, root, ["."], mtime)
        self.diff_id = sha256(tar.getvalue())
        self.data = gzip_bytes(tar.getvalue())
        self.digest = sha256(self.data)
        self.size = len(self.data)
