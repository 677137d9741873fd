import os
import subprocess
import tempfile
import unittest

from releasecheck import distupgrade
from releasecheck.debroot import Root
from releasecheck.processes import CheckError

# What mmdebstrap writes in a bookworm root, and the line of tarnvik's own.
MMDEBSTRAP = ("deb http://deb.debian.org/debian bookworm main\n"
              "deb http://deb.debian.org/debian bookworm-updates main\n"
              "deb http://security.debian.org/debian-security bookworm-security main\n")
TARNVIK = "deb [signed-by=/usr/share/keyrings/tarnvik-archive-keyring.gpg] http://127.0.0.1:8080/ bookworm main\n"


class SwitchedSourcesTest(unittest.TestCase):
    def test_cases(self):
        cases = [
            (MMDEBSTRAP, MMDEBSTRAP.replace("bookworm", "trixie"), 3),
            (TARNVIK, TARNVIK.replace("bookworm", "trixie"), 1),
            # Options with blanks in their brackets, deb-src, backports.
            ("deb-src [ arch=amd64 signed-by=/k.gpg ] http://x/debian bookworm-backports main contrib\n",
             "deb-src [ arch=amd64 signed-by=/k.gpg ] http://x/debian trixie-backports main contrib\n", 1),
            # The suite alone changes, not a URI that names the release.
            ("deb http://mirror.example/bookworm/ bookworm main\n",
             "deb http://mirror.example/bookworm/ trixie main\n", 1),
            # Comments, other releases and a last line without its newline.
            ("# deb http://deb.debian.org/debian bookworm main\ndeb http://x/ sid main\n\n"
             "deb http://x/ bookworm-proposed-updates main",
             "# deb http://deb.debian.org/debian bookworm main\ndeb http://x/ sid main\n\n"
             "deb http://x/ trixie-proposed-updates main", 1),
            # deb822, as in debian.sources.
            ("Types: deb\nURIs: http://deb.debian.org/debian\nSuites: bookworm bookworm-updates\n"
             "Components: main\n\nTypes: deb\nURIs: http://security.debian.org/debian-security\n"
             "suites:  bookworm-security\n",
             "Types: deb\nURIs: http://deb.debian.org/debian\nSuites: trixie trixie-updates\n"
             "Components: main\n\nTypes: deb\nURIs: http://security.debian.org/debian-security\n"
             "suites:  trixie-security\n", 2),
            ("deb http://x/ bookwormish main\nSuites: trixie\n", "deb http://x/ bookwormish main\nSuites: trixie\n", 0),
        ]
        for text, want, count in cases:
            with self.subTest(text):
                self.assertEqual(distupgrade.switched_sources(text, "bookworm", "trixie"), (want, count))

    def test_a_root_s_files_switch_and_debian_s_own_lines_must_be_among_them(self):
        with tempfile.TemporaryDirectory() as d:
            root = Root(d)
            os.makedirs(root.file(distupgrade.SOURCES_PARTS))
            files = {"/etc/apt/sources.list": MMDEBSTRAP, "/etc/apt/sources.list.d/tarnvik.list": TARNVIK,
                     "/etc/apt/sources.list.d/other.list": "deb http://x/ stable main\n",
                     "/etc/apt/sources.list.d/debian.sources": "Types: deb\nSuites: bookworm\n",
                     "/etc/apt/sources.list.d/notes.txt": "bookworm\n"}
            for path, text in files.items():
                with open(root.file(path), "w") as f:
                    f.write(text)
            changed = distupgrade.switch_sources(root, "bookworm", "trixie", "/etc/apt/sources.list.d/tarnvik.list")
            self.assertEqual(changed, {"/etc/apt/sources.list": 3, "/etc/apt/sources.list.d/debian.sources": 1,
                                       "/etc/apt/sources.list.d/tarnvik.list": 1})
            with open(root.file("/etc/apt/sources.list")) as f:
                self.assertEqual(f.read(), MMDEBSTRAP.replace("bookworm", "trixie"))
            with open(root.file("/etc/apt/sources.list.d/notes.txt")) as f:
                self.assertEqual(f.read(), "bookworm\n")
            # Now only tarnvik's line names the old release: no system upgrade.
            with open(root.file("/etc/apt/sources.list.d/tarnvik.list"), "w") as f:
                f.write(TARNVIK)
            with self.assertRaisesRegex(CheckError, "no Debian sources line names bookworm"):
                distupgrade.switch_sources(root, "bookworm", "trixie", "/etc/apt/sources.list.d/tarnvik.list")


class SettingsTest(unittest.TestCase):
    def test_every_change_to_the_settings_folder_is_named(self):
        with tempfile.TemporaryDirectory() as d:
            root = Root(d)
            distupgrade.write_settings(root)
            folder = root.file(distupgrade.SETTINGS_DIR)
            before = distupgrade.snapshot(folder)
            self.assertEqual(before["api-token"][0], 0o600)
            self.assertIn(b"TARNVIK_ZONE_ID=release-check-zone\n", before["tarnvik.env"][1])
            self.assertEqual(distupgrade.differences(before, distupgrade.snapshot(folder)), [])
            with open(os.path.join(folder, "tarnvik.env"), "a") as f:
                f.write("#")
            os.chmod(os.path.join(folder, "api-token"), 0o644)
            os.makedirs(os.path.join(folder, "home"))
            os.symlink("../tarnvik.env", os.path.join(folder, "home", "tarnvik.env"))
            after = distupgrade.snapshot(folder)
            self.assertEqual(after["home/tarnvik.env"], (0o777, ("link", "../tarnvik.env")))
            self.assertEqual(distupgrade.differences(before, after),
                             ["api-token: mode 0600 became 0644", "home/tarnvik.env: added",
                              "tarnvik.env: content changed"])
            self.assertEqual(distupgrade.differences(after, before), ["api-token: mode 0644 became 0600",
                                                                      "home/tarnvik.env: removed",
                                                                      "tarnvik.env: content changed"])


class UnitRunTest(unittest.TestCase):
    def test_the_service_command_runs_in_its_folder_with_its_environment_and_every_word_as_it_is(self):
        words = ["two words", "it's", '"$HOME"', "$(false)", "a\\b", ""]
        script = 'printf "%s|" "$PWD" "$CREDENTIALS_DIRECTORY" "$TARNVIK_ZONE_ID" "${HOME-unset}" "$@"'
        with tempfile.TemporaryDirectory() as workdir:
            command = distupgrade.service_command(["/bin/sh", "-c", script, "sh", *words], "/run/creds",
                                                  {"TARNVIK_ZONE_ID": "zone 1"}, workdir)
            run = subprocess.run(command, capture_output=True, text=True, timeout=10)
        self.assertEqual((run.returncode, run.stderr), (0, ""))
        self.assertEqual(run.stdout.split("|")[:-1],
                         [workdir, "/run/creds", "zone 1", "unset", *words])

    def test_it_must_stop_at_the_missing_records_file(self):
        stopped = "tarnvik: error reading reference file: open records.json: no such file or directory\n"
        cases = [(1, stopped, True), (1, "starting\n" + stopped, True), (0, stopped, False),
                 (1, "error reading reference file: settings.json\n", False),
                 (1, "cannot use the API token from /run/creds/api-token: it is empty\n", False), (125, "", False)]
        for status, output, want in cases:
            with self.subTest(status=status, output=output):
                self.assertEqual(distupgrade.stopped_at_records(status, output), want)


if __name__ == "__main__":
    unittest.main()
