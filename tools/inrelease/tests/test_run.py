import os
import tempfile
import unittest

from imagebuild.releases import DebianRelease
from inrelease import run


class ParseArgsTest(unittest.TestCase):
    RELEASES = {"12": DebianRelease("12", "bookworm", ("amd64",)), "13": DebianRelease("13", "trixie", ("amd64",))}

    def test_takes_a_known_suite_and_a_command(self):
        self.assertEqual(run.parse_args(["trixie", "tools/cross", "armhf"], self.RELEASES),
                         ("trixie", ["tools/cross", "armhf"]))

    def test_refuses_an_unknown_suite_or_no_command(self):
        for argv in ([], ["trixie"], ["sid", "tools/package"], ["tools/package", "trixie"]):
            with self.subTest(argv=argv), self.assertRaisesRegex(run.Failure, "SUITE is one of: bookworm trixie"):
                run.parse_args(argv, self.RELEASES)


class RootCommandTest(unittest.TestCase):
    def test_the_environment_is_clean_but_for_tarnvik_variables_and_the_date(self):
        env = run.command_environment({"TARNVIK_CROSS_TESTS": "0", "HOME": "/home/me", "HTTPS_PROXY": "x"}, "99")
        self.assertEqual(env["TARNVIK_CROSS_TESTS"], "0")
        self.assertEqual(env["SOURCE_DATE_EPOCH"], "99")
        self.assertEqual(env["HOME"], "/root")
        self.assertNotIn("HTTPS_PROXY", env)
        self.assertEqual(run.command_environment({"SOURCE_DATE_EPOCH": "5"}, "99")["SOURCE_DATE_EPOCH"], "5")

    def test_the_command_reaches_the_root_as_its_own_words(self):
        argv = run.root_command("/r", {"PATH": "/bin"}, ["tools/cross", "a b; rm -rf /"])
        self.assertEqual(argv[:5], ["unshare", "--mount", "--propagation", "private", "--"])
        self.assertEqual(argv[9], "/r")
        self.assertEqual(argv[-2:], ["tools/cross", "a b; rm -rf /"])
        self.assertIn("PATH=/bin", argv)


class CopyCheckoutTest(unittest.TestCase):
    def test_replaces_the_last_copy_but_keeps_its_build_folders(self):
        with tempfile.TemporaryDirectory() as top:
            checkout, copy = os.path.join(top, "checkout"), os.path.join(top, "copy")
            for name, text in (("VERSION", "0.1.0\n"), ("tools/lib/x.sh", "x")):
                os.makedirs(os.path.dirname(os.path.join(checkout, name)), exist_ok=True)
                with open(os.path.join(checkout, name), "w") as f:
                    f.write(text)
            for name in ("build-pkg/CMakeCache.txt", "tools/removed.sh", "VERSION"):
                os.makedirs(os.path.dirname(os.path.join(copy, name)), exist_ok=True)
                with open(os.path.join(copy, name), "w") as f:
                    f.write("old")
            run.copy_checkout(checkout, ["VERSION", "tools/lib/x.sh"], copy)
            found = sorted(os.path.relpath(os.path.join(d, n), copy) for d, _, names in os.walk(copy) for n in names)
            self.assertEqual(found, ["VERSION", "build-pkg/CMakeCache.txt", "tools/lib/x.sh"])
            with open(os.path.join(copy, "VERSION")) as f:
                self.assertEqual(f.read(), "0.1.0\n")


if __name__ == "__main__":
    unittest.main()
