import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from imagebuild import unit

CHECKOUT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
PROGRAM = "/tmp/build/tarnvik"
# What the unit ran before the program read its token from the credential.
SHELL_LINE = ("ExecStart=/bin/sh -c 'exec /usr/bin/tarnvik -api-token \"$$(cat \"$$CREDENTIALS_DIRECTORY/api-token\")\" "
              "-zone-id \"$$TARNVIK_ZONE_ID\"'\n")


class CommandLineTest(unittest.TestCase):
    def test_words_as_systemd_starts_them(self):
        env = {"A": "one two", "B": '1 "$(false)"', "EMPTY": ""}
        cases = [
            ("ExecStart=/usr/bin/tarnvik -a ${A} -b ${B}", "", [PROGRAM, "-a", "one two", "-b", '1 "$(false)"']),
            ("ExecStart=/usr/bin/tarnvik $A x$A ${EMPTY} $EMPTY", "", [PROGRAM, "one", "two", "x$A", ""]),
            ("ExecStart=/usr/bin/tarnvik  'a b'  \"c'd\" e\\ f %i/%% $$A", "home",
             [PROGRAM, "a b", "c'd", "e f", "home/%", "$A"]),
            ("# ExecStart=/bin/false\nExecStart=/usr/bin/tarnvik ${UNSET}", "", [PROGRAM, ""]),
            (SHELL_LINE, "", ["/bin/sh", "-c", f'exec {PROGRAM} -api-token "$(cat "$CREDENTIALS_DIRECTORY/api-token")" '
                                               '-zone-id "$TARNVIK_ZONE_ID"']),
        ]
        for text, instance, want in cases:
            with self.subTest(text):
                self.assertEqual(unit.command_line(text, PROGRAM, instance, env), want)

    def test_what_is_not_understood_is_refused(self):
        cases = [
            ("", "0 ExecStart= lines"),
            ("ExecStart=/usr/bin/tarnvik\nExecStart=/usr/bin/tarnvik", "2 ExecStart= lines"),
            ("ExecStart=/usr/bin/tarnvik \\\n  -h", "several lines"),
            ("ExecStart=-/usr/bin/tarnvik", "prefix -"),
            ("ExecStart=/usr/bin/tarnvik %n", "%n"),
            ("ExecStart=/usr/bin/tarnvik 'a", "not closed"),
            ("ExecStart=/usr/bin/tarnvik a\\nb", "escape"),
            ("ExecStart=tarnvik", "absolute path"),
        ]
        for text, why in cases:
            with self.subTest(text):
                with self.assertRaisesRegex(unit.UnitError, why):
                    unit.command_line(text, PROGRAM)
        with self.assertRaisesRegex(unit.UnitError, "blanks"):
            unit.command_line("ExecStart=/usr/bin/tarnvik", "/tmp/a b/tarnvik")

    def test_the_packaged_unit_passes_no_token_and_each_setting_as_one_word(self):
        with open(os.path.join(CHECKOUT, "packaging", "tarnvik.service")) as f:
            text = f.read()
        argv = unit.command_line(text, PROGRAM, "", {"TARNVIK_ZONE_ID": "z z", "TARNVIK_FREQUENCY": "1 2"})
        self.assertEqual(argv, [PROGRAM, "-zone-id", "z z", "-frequency", "1 2", "-records-file-name",
                                "records.json"])


class ScanTest(unittest.TestCase):
    """The watch catches a secret that stands in a short-lived process's
    command line, and only then."""

    def start(self, token, in_argv):
        # The secret stands either in the shell's arguments or in its
        # environment, for 50 ms.
        argv = ["/bin/sh", "-c", "sleep 0.05", "sh"] + ([token] if in_argv else [])
        env = {"PATH": "/usr/bin:/bin"} if in_argv else {"PATH": "/usr/bin:/bin", "SECRET": token}
        run = subprocess.run(argv, env=env, timeout=10)
        return run.returncode, ""

    def test_a_secret_in_argv_is_seen_and_one_in_the_environment_is_not(self):
        token = f"procscan-test-{os.getpid()}-token"
        for in_argv in (True, False):
            with self.subTest(in_argv=in_argv):
                result = unit.scan_starts(lambda: self.start(token, in_argv), token, 5, 20)
                self.assertEqual(result.starts, 5)
                self.assertEqual([s for s, _ in result.statuses], [0] * 5)
                self.assertGreater(result.passes, 5)
                self.assertEqual(result.sightings > 0, in_argv)
                self.assertEqual(len(result.seen) > 0, in_argv)
                for cmdline in result.seen.values():
                    self.assertIn(token, cmdline)


class MainTest(unittest.TestCase):
    def test_argv_and_run(self):
        path = os.path.join(CHECKOUT, "packaging", "tarnvik.service")
        argv = subprocess.run([sys.executable, "-m", "imagebuild.unit", "argv", path, "--program", "/bin/echo",
                               "--env", "TARNVIK_ZONE_ID=a=b"], capture_output=True, text=True,
                              cwd=os.path.join(CHECKOUT, "tools"), timeout=30)
        self.assertEqual(argv.stdout, '["/bin/echo", "-zone-id", "a=b", "-frequency", "", "-records-file-name", '
                                      '"records.json"]\n')
        run = subprocess.run([sys.executable, "-m", "imagebuild.unit", "run", path, "--program", "/bin/echo",
                              "--credentials", "/nowhere", "--workdir", "/", "--env", "TARNVIK_FREQUENCY=7"],
                             capture_output=True, text=True, cwd=os.path.join(CHECKOUT, "tools"), timeout=30)
        self.assertEqual((run.returncode, run.stdout), (0, "-zone-id  -frequency 7 -records-file-name records.json\n"))


# A stand-in for the program that answers as tarnvik does: it stops at an
# empty credential, at a frequency that is no number, and else at the
# missing records file. TOKEN is how it reads the token, VALUE the
# frequency's argument.
FAKE_PROGRAM = """#!/bin/sh
token=TOKEN
frequency=VALUE
case $frequency in
  *[!0-9]*) printf 'invalid value "%s" for flag -frequency: parse error\\n' \\
    "$(printf %s "$frequency" | sed 's/"/\\\\"/g')" >&2; exit 2 ;;
esac
if [ -z "$token" ]; then
  echo "cannot use the API token from $CREDENTIALS_DIRECTORY/api-token: it is empty"; exit 1
fi
echo "error reading reference file: open $PWD/records.json: No such file or directory"; exit 1
"""


class CheckStartsTest(unittest.TestCase):
    def program(self, value, token='$(cat "$CREDENTIALS_DIRECTORY/api-token")'):
        d = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, d)
        path = os.path.join(d, "tarnvik")
        with open(path, "w") as f:
            f.write(FAKE_PROGRAM.replace("VALUE", value).replace("TOKEN", token))
        os.chmod(path, 0o755)
        return path

    def test_each_start_ends_as_the_unit_promises(self):
        with open(os.path.join(CHECKOUT, "packaging", "tarnvik.service")) as f:
            text = f.read()
        # The program's arguments: -zone-id Z -frequency F -records-file-name R.
        self.assertIsNone(unit.check_starts(text, self.program('"$4"')))
        # A program that saw only the setting's first word.
        failure = unit.check_starts(text, self.program('"${4%% *}"'))
        self.assertTrue(failure.startswith("the frequency did not arrive as one word:\n"), failure)
        # A program that takes its token from elsewhere.
        failure = unit.check_starts(text, self.program('"$4"', token="elsewhere"))
        self.assertTrue(failure.startswith("an empty credential did not stop the program:\n"), failure)


if __name__ == "__main__":
    unittest.main()
