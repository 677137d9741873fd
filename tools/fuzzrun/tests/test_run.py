import io
import os
import shutil
import stat
import tempfile
import unittest
from unittest import mock

from fuzzrun import run
from fuzzrun.run import Request, UsageError, parse_args

FAKE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fake_fuzzer.py")


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def files(folder):
    """{name: text} of the files in `folder`, None when it is missing."""
    if not os.path.isdir(folder):
        return None
    result = {}
    for name in os.listdir(folder):
        with open(os.path.join(folder, name)) as f:
            result[name] = f.read()
    return result


class ParseArgsTest(unittest.TestCase):
    AVAILABLE = ["flags_fuzz", "quote_fuzz"]

    def test_command_lines(self):
        cases = [
            # argv, FUZZ_SECONDS, the request
            ([], None, Request(60, False, ["flags_fuzz", "quote_fuzz"])),
            ([], "30", Request(30, False, ["flags_fuzz", "quote_fuzz"])),
            (["600", "quote_fuzz"], "30", Request(600, False, ["quote_fuzz"])),
            (["quote_fuzz", "quote_fuzz"], None, Request(60, False, ["quote_fuzz"])),
            (["--long", "60"], "30", Request(60, True, ["flags_fuzz", "quote_fuzz"])),
            (["--long", "3600", "quote_fuzz", "flags_fuzz"], None, Request(3600, True, ["quote_fuzz", "flags_fuzz"])),
        ]
        for argv, seconds, want in cases:
            with self.subTest(argv=argv, seconds=seconds):
                environ = {} if seconds is None else {"FUZZ_SECONDS": seconds}
                self.assertEqual(parse_args(argv, environ, self.AVAILABLE), want)

    def test_bad_command_lines_say_what_is_wrong(self):
        cases = [
            (["--long"], {}, "--long needs a number of seconds"),
            (["--long", "quote_fuzz"], {}, "--long must be a whole number of seconds above 0, not 'quote_fuzz'"),
            (["--long", "0"], {}, "above 0"),
            (["1.5"], {}, "SECONDS must be"),
            ([], {"FUZZ_SECONDS": "soon"}, "FUZZ_SECONDS must be"),
            (["60", "--long", "60"], {}, "unknown option --long"),
            (["quote"], {}, "no fuzz target quote; the targets are: flags_fuzz quote_fuzz"),
        ]
        for argv, environ, message in cases:
            with self.subTest(argv=argv), self.assertRaises(UsageError) as raised:
                parse_args(argv, environ, self.AVAILABLE)
            self.assertIn(message, str(raised.exception))


class RunTest(unittest.TestCase):
    """The whole run over a checkout with two targets, a_fuzz and b_fuzz,
    whose binaries are fake_fuzzer.py."""

    def setUp(self):
        self.root = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.root)
        for target in ("a_fuzz", "b_fuzz"):
            write(self.path(f"fuzz/{target}.cc"), "")
            binary = self.path(f"build-fuzz/fuzz/{target}")
            os.makedirs(os.path.dirname(binary), exist_ok=True)
            shutil.copyfile(FAKE, binary)
            os.chmod(binary, stat.S_IRWXU)
        # "x" twice: the merge keeps one.
        self.seed("a", {"one": "x", "two": "yy", "again": "x"})
        self.seed("b", {"three": "zzz"})

    def path(self, relative):
        return os.path.join(self.root, relative)

    def seed(self, name, inputs):
        for file, text in inputs.items():
            write(self.path(f"fuzz/corpus/{name}/{file}"), text)

    def run_fuzz(self, argv, environ=None):
        out, err = io.StringIO(), io.StringIO()
        status = run.main(argv, root=self.root, jobs=2, environ=environ or {}, out=out, err=err)
        return status, out.getvalue(), err.getvalue()

    def test_plain_run_reports_and_leaves_the_corpora_alone(self):
        before = {name: files(self.path(f"fuzz/corpus/{name}")) for name in ("a", "b")}
        status, out, _ = self.run_fuzz(["7"])
        self.assertEqual(status, 0, out)
        self.assertEqual(out, "== a_fuzz, 7s\nexecutions 1,000, coverage 3 edges (6 features)\n"
                              "== b_fuzz, 7s\nexecutions 1,000, coverage 2 edges (4 features)\n"
                              "fuzzing found no fault\n")
        self.assertEqual({name: files(self.path(f"fuzz/corpus/{name}")) for name in ("a", "b")}, before)

    def test_campaign_merges_the_finds_into_minimal_corpora(self):
        status, out, _ = self.run_fuzz(["--long", "5", "a_fuzz"])
        self.assertEqual(status, 0, out)
        # The copy of "again" and the fuzzer's own copy reach nothing new.
        self.assertEqual(files(self.path("fuzz/corpus/a")), {"again": "x", "two": "yy", "found": "found in 5 s"})
        self.assertIn("corpus fuzz/corpus/a/: 3 files, 4 bytes before, 3 files, 15 bytes after "
                      "(its inputs reach 3 edges, 3 features)\n", out)
        self.assertNotIn("b_fuzz", out)
        self.assertEqual(files(self.path("build-fuzz/merge/a_fuzz")), {})
        self.assertTrue(out.endswith("fuzzing found no fault\nthe corpora in fuzz/corpus/ are merged; "
                                     "`git status fuzz/corpus` shows what to commit\n"))

    def test_a_failing_target_keeps_its_input_and_its_corpus(self):
        self.seed("b", {"bad": "crash here"})
        before = files(self.path("fuzz/corpus/b"))
        for argv in (["5"], ["--long", "5"]):
            with self.subTest(argv):
                status, out, _ = self.run_fuzz(argv)
                self.assertEqual(status, 1)
                self.assertIn("ERROR: AddressSanitizer: heap-buffer-overflow\n", out)
                self.assertIn("!! b_fuzz failed; the input is in build-fuzz/artifacts/b_fuzz/\n", out)
                self.assertTrue(out.endswith("fuzzing found faults in: b_fuzz\n"), out)
                self.assertEqual(files(self.path("build-fuzz/artifacts/b_fuzz")), {"crash-bad": "crash here"})
                self.assertEqual(files(self.path("fuzz/corpus/b")), before)
        # The other target of the campaign was still merged.
        self.assertIn("found", files(self.path("fuzz/corpus/a")))

    def test_a_merge_that_breaks_off_leaves_the_corpus_whole(self):
        before = files(self.path("fuzz/corpus/a"))
        status, out, _ = self.run_fuzz(["--long", "5", "a_fuzz"], {"FAKE_MERGE_BREAK": "1"})
        self.assertEqual(status, 1)
        self.assertIn("!! merging a_fuzz's corpus failed with status 1; fuzz/corpus/a/ is unchanged\n", out)
        self.assertTrue(out.endswith("merging did not finish for: a_fuzz\nfuzzing found no fault\n"), out)
        self.assertEqual(files(self.path("fuzz/corpus/a")), before)

    def test_campaign_recovers_what_an_interrupted_one_left(self):
        # Interrupted between the two renames: the corpus waits in "old",
        # and a half merge sits in "new".
        staging = self.path("build-fuzz/merge/a_fuzz")
        os.makedirs(staging)
        os.rename(self.path("fuzz/corpus/a"), os.path.join(staging, "old"))
        write(os.path.join(staging, "new", "half"), "half a merge")
        status, out, _ = self.run_fuzz(["--long", "5", "a_fuzz"])
        self.assertEqual(status, 0, out)
        self.assertEqual(files(self.path("fuzz/corpus/a")), {"again": "x", "two": "yy", "found": "found in 5 s"})

    def test_a_target_that_does_not_end_is_killed_and_fails(self):
        self.seed("a", {"slow": "hang"})
        with mock.patch.object(run, "GRACE_SECONDS", 1):
            status, out, _ = self.run_fuzz(["1", "a_fuzz"])
        self.assertEqual(status, 1)
        self.assertIn("!! a_fuzz did not end 1 s after its time and was killed\n"
                      "!! a_fuzz failed; the input is in build-fuzz/artifacts/a_fuzz/\n", out)

    def test_print_targets_and_usage(self):
        cases = [
            (["--print-targets"], 0, "a_fuzz\nb_fuzz\n", ""),
            (["--print-targets", "--long", "9", "b_fuzz"], 0, "b_fuzz\n", ""),
            (["--print-targets", "--long"], 2, "", "tools/fuzz: --long needs a number of seconds\n" + run.USAGE + "\n"),
            (["c_fuzz"], 2, "", "tools/fuzz: no fuzz target c_fuzz; the targets are: a_fuzz b_fuzz\n" + run.USAGE + "\n"),
        ]
        for argv, want_status, want_out, want_err in cases:
            with self.subTest(argv):
                self.assertEqual(self.run_fuzz(argv), (want_status, want_out, want_err))
