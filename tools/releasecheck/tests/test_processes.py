import os
import sys
import tempfile
import unittest
import urllib.request

from releasecheck import processes
from releasecheck.processes import CheckError


class ServerTest(unittest.TestCase):
    def test_serves_on_loopback_and_is_ended_by_its_pid(self):
        with tempfile.TemporaryDirectory() as folder, open(os.devnull, "w") as log:
            with open(os.path.join(folder, "a"), "w") as f:
                f.write("served")
            with processes.http_server(folder, log) as port:
                with urllib.request.urlopen(f"http://127.0.0.1:{port}/a", timeout=5) as answer:
                    self.assertEqual(answer.read(), b"served")
            self.assertFalse(processes.port_open(port))

    def test_a_server_that_ends_or_never_listens_fails(self):
        cases = [([sys.executable, "-c", "raise SystemExit(3)"], 5, "ended with status 3"),
                 ([sys.executable, "-c", "import time; time.sleep(30)"], 0.3, "did not listen")]
        for args, seconds, message in cases:
            with self.subTest(message), open(os.devnull, "w") as log, self.assertRaises(CheckError) as raised:
                with processes.server(args, processes.free_port(), "the server", log, seconds):
                    pass
            self.assertIn(message, str(raised.exception))

    def test_must_names_the_failing_command(self):
        self.assertEqual(processes.must(["sh", "-c", "echo out"]), "out\n")
        with self.assertRaises(CheckError) as raised:
            processes.must(["sh", "-c", "echo why >&2; exit 4"])
        self.assertEqual(str(raised.exception), "sh -c echo why >&2; exit 4 failed with status 4:\nwhy")
