import unittest

from releasebuild.inputs import InputError, Inputs, check_given, discover


class DiscoverTest(unittest.TestCase):
    def test_whole_release_from_the_build_folders(self):
        got = discover("0.1.0", ["amd64", "armel"], "build-win/deps", exists=lambda path: True)
        self.assertEqual(got, Inputs(
            debs=["build-pkg/tarnvik_0.1.0_amd64.deb", "build-cross-armel/tarnvik_0.1.0_armel.deb"],
            bundles=["build-bundle/tarnvik-0.1.0-linux-amd64.tar.gz", "build-bundle/tarnvik-0.1.0-linux-armel.tar.gz"],
            image="build-image/tarnvik-0.1.0-oci.tar", exe="build-win/tarnvik.exe", win_deps="build-win/deps"))

    def test_each_missing_input_is_named_with_the_command_that_makes_it(self):
        present = {"build-cross-armel/tarnvik_0.1.0_armel.deb", "build-image/tarnvik-0.1.0-oci.tar"}
        with self.assertRaises(InputError) as raised:
            discover("0.1.0", ["amd64", "armel"], "d", exists=present.__contains__)
        self.assertEqual(str(raised.exception), "missing inputs:\n"
                         "  build-pkg/tarnvik_0.1.0_amd64.deb (run tools/package)\n"
                         "  build-bundle/tarnvik-0.1.0-linux-amd64.tar.gz (run tools/bundle amd64)\n"
                         "  build-bundle/tarnvik-0.1.0-linux-armel.tar.gz (run tools/bundle armel)\n"
                         "  build-win/tarnvik.exe (run tools/windows)")

    def test_given_inputs_must_be_files(self):
        inputs = Inputs(debs=["a.deb", "b.deb"], exe="x.exe")
        self.assertTrue(inputs.given())
        self.assertFalse(Inputs(win_deps="d").given())
        with self.assertRaisesRegex(InputError, "^no such file:\n  b.deb\n  x.exe$"):
            check_given(inputs, exists={"a.deb"}.__contains__)
        check_given(inputs, exists=lambda path: True)
