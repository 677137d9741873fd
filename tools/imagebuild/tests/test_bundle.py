import os
import subprocess
import tarfile
import tempfile
import unittest

from imagebuild import bundle


class BundleTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        self.d = self.dir.name

    def write(self, rel, text, mode=0o644):
        path = os.path.join(self.d, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, mode)

    def test_libraries_are_copied_flat_under_the_name_asked_for(self):
        self.write("pkg/usr/lib/arm-linux-gnueabi/libz.so.1.2.13", "zlib", 0o755)
        os.symlink("libz.so.1.2.13", os.path.join(self.d, "pkg/usr/lib/arm-linux-gnueabi/libz.so.1"))
        self.write("libc/usr/lib/arm-linux-gnueabi/ld-linux.so.3", "loader", 0o644)
        os.makedirs(os.path.join(self.d, "libc/lib"))
        os.symlink("../usr/lib/arm-linux-gnueabi/ld-linux.so.3", os.path.join(self.d, "libc/lib/ld-linux.so.3"))
        tree = os.path.join(self.d, "tree")
        place = bundle.flat_placer(tree, os.path.join(self.d, "scratch"), lambda: "ld-linux.so.3")
        lib = place(os.path.join(self.d, "pkg"), "usr/lib/arm-linux-gnueabi/libz.so.1", "libz.so.1")
        loader = place(os.path.join(self.d, "libc"), "lib/ld-linux.so.3", "ld-linux.so.3")
        self.assertEqual(lib, os.path.join(tree, "lib/libz.so.1"))
        self.assertEqual(sorted(os.listdir(os.path.join(tree, "lib"))), ["ld-linux.so.3", "libz.so.1"])
        for path, text, mode in ((lib, "zlib", 0o644), (loader, "loader", 0o755)):
            self.assertFalse(os.path.islink(path))
            with open(path) as f:
                self.assertEqual(f.read(), text)
            self.assertEqual(os.stat(path).st_mode & 0o777, mode)

    def test_the_archive_depends_on_the_files_alone(self):
        archives = []
        for run, (order, mtime) in enumerate(((["b", "a"], 1000), (["a", "b"], 2000))):
            tree = os.path.join(self.d, f"run{run}", "tarnvik-1.0-linux-armel")
            for name in order:
                self.write(os.path.join(tree, "lib", name), name)
                os.utime(os.path.join(tree, "lib", name), (mtime, mtime))
            self.write(os.path.join(tree, "tarnvik"), bundle.launcher("ld-linux.so.3"), 0o755)
            archive = os.path.join(self.d, f"run{run}.tar.gz")
            bundle.write_archive(tree, archive, 1700000000)
            with open(archive, "rb") as f:
                archives.append(f.read())
        self.assertEqual(archives[0], archives[1])
        with tarfile.open(os.path.join(self.d, "run0.tar.gz")) as tar:
            members = tar.getmembers()
        self.assertEqual([m.name for m in members],
                         ["tarnvik-1.0-linux-armel", "tarnvik-1.0-linux-armel/lib", "tarnvik-1.0-linux-armel/lib/a",
                          "tarnvik-1.0-linux-armel/lib/b", "tarnvik-1.0-linux-armel/tarnvik"])
        self.assertEqual({(m.uid, m.gid, m.uname, m.mtime) for m in members}, {(0, 0, "", 1700000000)})

    def test_the_launcher_is_valid_sh_naming_the_bundles_loader(self):
        text = bundle.launcher("ld-linux-armhf.so.3")
        self.assertIn('exec "$here/lib/ld-linux-armhf.so.3" --library-path "$here/lib"', text)
        self.assertNotIn("{loader}", text)
        self.assertEqual(subprocess.run(["sh", "-n"], input=text, text=True).returncode, 0)

    def test_the_launcher_finds_its_folder_whatever_the_callers_cdpath(self):
        # The stand-in loader prints the words it gets, one per line, and
        # the credential folder it was given.
        tree = os.path.join(self.d, "tarnvik-1.0-linux-amd64")
        self.write(os.path.join(tree, "lib", "ld.so"),
                   '#!/bin/sh\nprintf "%s\\n" "$@" "credentials in $CREDENTIALS_DIRECTORY"\n', 0o755)
        self.write(os.path.join(tree, "tarnvik"), bundle.launcher("ld.so"), 0o755)
        real = os.path.realpath(tree)
        want = ["--library-path", f"{real}/lib", "--argv0", "tarnvik-1.0-linux-amd64/tarnvik",
                f"{real}/libexec/tarnvik", "-h", "credentials in /etc/tarnvik"]
        # With CDPATH exported, a relative `cd` that CDPATH resolves prints
        # the folder it went to.
        for shell in ("sh", "bash"):
            for cdpath in ("", self.d, f":{self.d}:{tree}"):
                with self.subTest(shell=shell, cdpath=cdpath):
                    run = subprocess.run([shell, "tarnvik-1.0-linux-amd64/tarnvik", "-h"], cwd=self.d,
                                         env={"PATH": "/usr/bin:/bin", "CDPATH": cdpath, "SSL_CERT_FILE": "/x",
                                              "CREDENTIALS_DIRECTORY": "/etc/tarnvik"},
                                         capture_output=True, text=True, timeout=10)
                    self.assertEqual((run.returncode, run.stderr), (0, ""))
                    self.assertEqual(run.stdout.splitlines(), want)

if __name__ == "__main__":
    unittest.main()
