import contextlib
import io
import os
import shutil
import tempfile
import unittest

from releasebuild import build, signing
from releasebuild.inputs import Inputs

from .fakes import EPOCH, FakeToolchain, make_bundle, make_deb


class OutputFolderTest(unittest.TestCase):
    def test_only_an_earlier_release_or_nothing_is_replaced(self):
        with tempfile.TemporaryDirectory() as d:
            for name, files in [("release", ["SHA256SUMS", "x.deb"]), ("empty", []), ("other", ["notes.txt"])]:
                os.makedirs(os.path.join(d, name))
                for f in files:
                    open(os.path.join(d, name, f), "w").close()
            open(os.path.join(d, "file"), "w").close()
            for name in ("release", "empty", "absent"):
                build.check_out(os.path.join(d, name))
            for name in ("other", "file"):
                with self.subTest(name), self.assertRaisesRegex(build.Failure, "holds something other than a release"):
                    build.check_out(os.path.join(d, name))
            stage = os.path.join(d, "stage")
            os.makedirs(stage)
            open(os.path.join(stage, "SHA256SUMS"), "w").close()
            build.replace(stage, os.path.join(d, "release"))
            self.assertEqual(sorted(os.listdir(d)), ["empty", "file", "other", "release"])
            self.assertEqual(os.listdir(os.path.join(d, "release")), ["SHA256SUMS"])

    def test_release_epoch(self):
        self.assertEqual(build.release_epoch({"SOURCE_DATE_EPOCH": "1765900000"}), 1765900000)
        for bad in ("", "-1", "1.5", "soon"):
            with self.subTest(bad), self.assertRaisesRegex(build.Failure, "SOURCE_DATE_EPOCH is not a number"):
                build.release_epoch({"SOURCE_DATE_EPOCH": bad})


class InputsRefusedTest(unittest.TestCase):
    """Inputs that would make a wrong release fail before anything is signed."""

    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir)

    def release(self, inputs):
        stage = os.path.join(self.dir, "stage")
        shutil.rmtree(stage, ignore_errors=True)
        os.makedirs(stage)
        # Nothing may be signed: a signer that signs is never made.
        return build.Release(stage, inputs, "0.1.0", EPOCH, None, FakeToolchain()).write()

    def test_cases(self):
        d = self.dir
        # The plain version of the packages built before +debN, a release
        # of the table but another version, a Debian release not in it.
        debs = {name: make_deb(os.path.join(d, name), "tarnvik", version, "amd64")
                for name, version in [("plain", "0.1.0"), ("old", "0.0.9+deb12"), ("unknown", "0.1.0+deb11")]}
        other = make_deb(os.path.join(d, "other"), "tarnvik-extra", "0.1.0+deb12", "amd64")
        one = make_deb(os.path.join(d, "one"), "tarnvik", "0.1.0+deb12", "amd64")
        two = make_deb(os.path.join(d, "two"), "tarnvik", "0.1.0+deb12", "amd64")
        junk = os.path.join(d, "junk.deb")
        with open(junk, "w") as f:
            f.write("not a package")
        bundle = make_bundle(os.path.join(d, "bundle"), "0.1.0", "arm64")
        os.remove(os.path.join(d, "bundle", "debs", "libc6_2.36-9_arm64.deb"))
        whole = make_bundle(os.path.join(d, "whole"), "0.1.0", "arm64")
        cases = [
            (Inputs(debs=[debs["plain"]]), r"tarnvik_0.1.0_amd64.deb: the version 0.1.0 is none of tarnvik "
                                           r"0.1.0's package versions \(0.1.0\+deb12, 0.1.0\+deb13"),
            (Inputs(debs=[debs["old"]]), r"tarnvik_0.0.9\+deb12_amd64.deb: the version 0.0.9\+deb12 is none"),
            (Inputs(debs=[debs["unknown"]]), r"tarnvik_0.1.0\+deb11_amd64.deb: the version 0.1.0\+deb11 is none"),
            (Inputs(debs=[other]), r"tarnvik-extra 0.1.0\+deb12, not tarnvik"),
            (Inputs(debs=[one, two]), r"two bookworm amd64 packages: .*/one/tarnvik_0.1.0\+deb12_amd64.deb and "
                                      r".*/two/"),
            (Inputs(debs=[junk]), "junk.deb: not a Debian package"),
            (Inputs(bundles=[bundle]), r"tarnvik-0.1.0-linux-arm64.tar.gz: .*/bundle/debs/libc6_2.36-9_arm64.deb:"
                                       r" missing \(its packages are read from the .deb files that built it, in "
                                       r".*/bundle/debs: build it again to fetch them\)"),
            (Inputs(bundles=[whole, whole]), "two inputs named tarnvik-0.1.0-linux-arm64.tar.gz"),
            (Inputs(exe=junk, win_deps=os.path.join(d, "deps")),
             r"the Windows build's libraries: .*/deps/src: 0 curl_\*.dsc files, not one \(run tools/windows\)"),
        ]
        for inputs, message in cases:
            with self.subTest(message), self.assertRaisesRegex(build.Failure, message):
                self.release(inputs)

    def test_packages_are_grouped_by_the_debian_release_their_version_names(self):
        d = self.dir
        debs = [make_deb(os.path.join(d, version), "tarnvik", version, arch)
                for version, arch in [("0.1.0+deb12", "amd64"), ("0.1.0+deb13", "amd64"), ("0.1.0+deb12", "arm64")]]
        self.assertEqual(build.debs_by_release(debs, "0.1.0"),
                         {"bookworm": {"amd64": debs[0], "arm64": debs[2]}, "trixie": {"amd64": debs[1]}})


class ThrowawayKeyTest(unittest.TestCase):
    def test_the_key_signs_and_its_home_is_gone_afterwards(self):
        with signing.throwaway_home() as home:
            signer = signing.Signer(home)
            self.assertEqual(len(signer.fingerprint), 40)
        self.assertFalse(os.path.exists(home))

    def test_without_a_key_nothing_is_made_unless_a_throwaway_key_is_asked_for(self):
        with tempfile.TemporaryDirectory() as d:
            out = os.path.join(d, "dist")
            err = io.StringIO()
            with contextlib.redirect_stderr(err):
                self.assertEqual(build.main(["--out", out]), 2)
            self.assertEqual(err.getvalue().splitlines(), ["tools/release: " + build.NO_KEY])
            self.assertIn("--throwaway-key", build.NO_KEY)
            self.assertFalse(os.path.exists(out))
            with contextlib.redirect_stderr(io.StringIO()), self.assertRaises(SystemExit) as exit:
                build.main(["--out", out, "--throwaway-key", "--key", "someone"])
            self.assertEqual(exit.exception.code, 2)

    def test_a_release_so_signed_is_marked_and_the_mark_is_signed(self):
        with tempfile.TemporaryDirectory() as d, signing.throwaway_home() as home:
            for throwaway in (False, True):
                stage = os.path.join(d, f"stage-{throwaway}")
                os.makedirs(stage)
                sums = build.Release(stage, Inputs(), "0.1.0", EPOCH, signing.Signer(home), FakeToolchain(),
                                     throwaway).write()
                listed = [line.split("  ", 1)[1] for line in sums.splitlines()]
                with self.subTest(throwaway=throwaway):
                    self.assertEqual(signing.THROWAWAY_MARKER in listed, throwaway)
                    self.assertEqual(signing.marked_throwaway(stage, listed), throwaway)
            with open(os.path.join(stage, signing.THROWAWAY_MARKER)) as f:
                self.assertIn("for testing only", f.read())
