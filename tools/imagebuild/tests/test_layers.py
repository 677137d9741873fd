import gzip
import hashlib
import io
import os
import shutil
import subprocess
import tarfile
import tempfile
import unittest

from imagebuild import layers

EPOCH = 1765900000


def make_tree(root, order):
    """A small root with names whose byte order differs from a sort of whole
    paths ("a/" against "a-b", "B" before "a"), created in `order`."""
    entries = {
        "a/z": b"z\n", "a/b/c": b"c", "a-b": b"dash", "B": b"upper", "etc/passwd": b"root:x:0:0\n",
        "usr/lib/x86_64-linux-gnu/libz.so.1.2.13": b"\x7fELF lib",
        # Longer than a tar header's 100 bytes of name.
        "usr/share/doc/" + "long-" * 20 + "name/copyright": b"licence\n",
    }
    names = sorted(entries) if order == "forward" else sorted(entries, reverse=True)
    for name in names:
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(entries[name])
    os.chmod(os.path.join(root, "B"), 0o755)
    os.symlink("libz.so.1.2.13", os.path.join(root, "usr/lib/x86_64-linux-gnu/libz.so.1"))
    os.makedirs(os.path.join(root, "empty"))
    os.symlink("../" * 40 + "target", os.path.join(root, "usr/long-link"))


class LayerTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def tree(self, name, order="forward", mtime=None):
        root = os.path.join(self.dir.name, name)
        os.makedirs(root)
        make_tree(root, order)
        if mtime is not None:
            for dirpath, dirnames, filenames in os.walk(root):
                for n in dirnames + filenames:
                    os.utime(os.path.join(dirpath, n), (mtime, mtime), follow_symlinks=False)
        return root

    def test_same_files_give_same_bytes_whatever_their_times_and_creation_order(self):
        one = layers.Layer(self.tree("one", "forward", mtime=1000), EPOCH)
        two = layers.Layer(self.tree("two", "reverse", mtime=2000000000), EPOCH)
        self.assertEqual(one.data, two.data)
        self.assertEqual((one.digest, one.diff_id, one.size), (two.digest, two.diff_id, two.size))
        self.assertNotEqual(layers.Layer(self.tree("three"), EPOCH + 1).digest, one.digest)

    def test_digests_and_headers(self):
        root = self.tree("root")
        layer = layers.Layer(root, EPOCH)
        self.assertEqual(layer.digest, "sha256:" + hashlib.sha256(layer.data).hexdigest())
        self.assertEqual(layer.size, len(layer.data))
        tar = gzip.decompress(layer.data)
        self.assertEqual(layer.diff_id, "sha256:" + hashlib.sha256(tar).hexdigest())
        # gzip: no file name flag, time 0.
        self.assertEqual(layer.data[3], 0)
        self.assertEqual(layer.data[4:8], bytes(4))
        with tarfile.open(fileobj=io.BytesIO(tar)) as archive:
            members = archive.getmembers()
            self.assertEqual(archive.extractfile("./B").read(), b"upper")
        self.assertEqual({(m.uid, m.gid, m.uname, m.gname, m.mtime) for m in members}, {(0, 0, "", "", EPOCH)})
        modes = {m.name: (m.type, m.mode, m.linkname) for m in members}
        self.assertEqual(modes["./B"], (tarfile.REGTYPE, 0o755, ""))
        self.assertEqual(modes["./a-b"], (tarfile.REGTYPE, os.stat(os.path.join(root, "a-b")).st_mode & 0o7777, ""))
        self.assertEqual(modes["./usr/lib/x86_64-linux-gnu/libz.so.1"], (tarfile.SYMTYPE, 0o777, "libz.so.1.2.13"))
        self.assertEqual(modes["./empty"][0], tarfile.DIRTYPE)

    @unittest.skipUnless(shutil.which("tar"), "GNU tar is not installed")
    def test_the_bytes_gnu_tar_writes(self):
        root = self.tree("root", "reverse")
        ours = os.path.join(self.dir.name, "ours.tar")
        with open(ours, "wb") as f:
            layers.write_tar(f, root, ["."], EPOCH)
        theirs = os.path.join(self.dir.name, "theirs.tar")
        subprocess.run(["tar", "--sort=name", "--format=gnu", f"--mtime=@{EPOCH}", "--owner=0", "--group=0",
                        "--numeric-owner", "-C", root, "-cf", theirs, "."], check=True)

        def listing(path):
            return subprocess.run(["tar", "--numeric-owner", "--full-time", "-tvf", path], check=True,
                                  capture_output=True, text=True).stdout.splitlines()
        self.assertEqual(listing(ours), listing(theirs))
        # Byte for byte what GNU tar writes with these options.
        with open(ours, "rb") as a, open(theirs, "rb") as b:
            self.assertEqual(a.read(), b.read())
        for name, path in [("ours", ours), ("theirs", theirs)]:
            os.makedirs(os.path.join(self.dir.name, "x-" + name))
            subprocess.run(["tar", "-xf", path, "-C", os.path.join(self.dir.name, "x-" + name)], check=True)
        diff = subprocess.run(["diff", "-r", "--no-dereference", os.path.join(self.dir.name, "x-ours"),
                               os.path.join(self.dir.name, "x-theirs")], capture_output=True, text=True)
        self.assertEqual(diff.returncode, 0, diff.stdout)

    def test_named_members_keep_their_order(self):
        root = self.tree("root")
        out = io.BytesIO()
        layers.write_tar(out, root, ["etc", "B", "a"], EPOCH)
        out.seek(0)
        with tarfile.open(fileobj=out) as archive:
            self.assertEqual(archive.getnames(), ["etc", "etc/passwd", "B", "a", "a/b", "a/b/c", "a/z"])

    def test_anything_but_files_folders_and_links_is_refused(self):
        root = self.tree("root")
        os.mkfifo(os.path.join(root, "etc/fifo"))
        with self.assertRaisesRegex(ValueError, "etc/fifo: neither"):
            layers.Layer(root, EPOCH)
