import unittest

from imagebuild.releases import DebianRelease
from releasebuild.inputs import InputError, Inputs, check_given, discover


BOOKWORM = DebianRelease("12", "bookworm", ("amd64", "armel"))
TRIXIE = DebianRelease("13", "trixie", ("amd64",))
# The debs of a whole release built on Debian 12: bookworm's in the
# checkout, trixie's in its root.
DEBS = ["build-pkg/tarnvik_0.1.0+deb12_amd64.deb", "build-cross-armel/tarnvik_0.1.0+deb12_armel.deb",
        "build-trixie/src/tarnvik/build-pkg/tarnvik_0.1.0+deb13_amd64.deb"]


class DiscoverTest(unittest.TestCase):
    def discover(self, exists):
        return discover("0.1.0", ["amd64", "armel"], "build-win/deps", {"12": BOOKWORM, "13": TRIXIE}, "12",
                        exists=exists)

    def test_whole_release_from_the_build_folders(self):
        self.assertEqual(self.discover(lambda path: True), Inputs(
            debs=DEBS,
            # Each bundle from the newest release that has its architecture.
            bundles=["build-trixie/src/tarnvik/build-bundle/tarnvik-0.1.0-linux-amd64.tar.gz",
                     "build-bundle/tarnvik-0.1.0-linux-armel.tar.gz"],
            image="build-image/tarnvik-0.1.0-oci.tar", exe="build-win/tarnvik.exe", win_deps="build-win/deps"))

    def test_each_missing_input_is_named_with_the_command_that_makes_it(self):
        present = {DEBS[1], "build-image/tarnvik-0.1.0-oci.tar"}
        with self.assertRaises(InputError) as raised:
            self.discover(present.__contains__)
        self.assertEqual(str(raised.exception), "missing inputs:\n"
                         "  build-pkg/tarnvik_0.1.0+deb12_amd64.deb (run tools/package)\n"
                         "  build-trixie/src/tarnvik/build-pkg/tarnvik_0.1.0+deb13_amd64.deb"
                         " (run tools/in-release trixie tools/package)\n"
                         "  build-trixie/src/tarnvik/build-bundle/tarnvik-0.1.0-linux-amd64.tar.gz"
                         " (run tools/in-release trixie tools/bundle amd64)\n"
                         "  build-bundle/tarnvik-0.1.0-linux-armel.tar.gz (run tools/bundle armel)\n"
                         "  build-win/tarnvik.exe (run tools/windows)")

    def test_given_inputs_must_be_files(self):
        inputs = Inputs(debs=["a.deb", "b.deb"], exe="x.exe")
        self.assertTrue(inputs.given())
        self.assertFalse(Inputs(win_deps="d").given())
        with self.assertRaisesRegex(InputError, "^no such file:\n  b.deb\n  x.exe$"):
            check_given(inputs, exists={"a.deb"}.__contains__)
        check_given(inputs, exists=lambda path: True)
