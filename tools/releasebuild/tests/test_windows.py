import os
import tempfile
import unittest
import xml.etree.ElementTree as ET
import zipfile

from releasebuild import windows

NS = {"t": "http://schemas.microsoft.com/windows/2004/02/mit/task"}


class ZipTest(unittest.TestCase):
    def test_equal_entries_give_equal_bytes_whatever_the_time(self):
        entries = [("b.exe", b"MZ"), ("a/LICENSE", b"text\n" * 100), ("A.txt", b"")]
        with tempfile.TemporaryDirectory() as d:
            paths = [os.path.join(d, f"{n}.zip") for n in (1, 2)]
            windows.write_zip(paths[0], "top", entries, 1765900000)
            os.utime(d, (0, 0))
            windows.write_zip(paths[1], "top", entries, 1765900000)
            data = []
            for path in paths:
                with open(path, "rb") as f:
                    data.append(f.read())
            self.assertEqual(data[0], data[1])
            with zipfile.ZipFile(paths[0]) as z:
                self.assertEqual(z.namelist(), ["top/", "top/b.exe", "top/a/LICENSE", "top/A.txt"])
                self.assertEqual([(i.external_attr >> 16) & 0o777 for i in z.infolist()], [0o755] + [0o644] * 3)

    def test_zip_time(self):
        for epoch, want in [(1765900000, (2025, 12, 16, 15, 46, 40)), (0, (1980, 1, 1, 0, 0, 0)),
                            (315532800, (1980, 1, 1, 0, 0, 0)), (315532801, (1980, 1, 1, 0, 0, 1))]:
            with self.subTest(epoch):
                self.assertEqual(windows.zip_time(epoch), want)


class DocumentsTest(unittest.TestCase):
    def setUp(self):
        self.docs = dict(windows.documents("0.1.0"))

    def test_texts_have_windows_line_endings(self):
        for name in ("README.txt", "run.cmd"):
            with self.subTest(name):
                text = self.docs[name].decode()
                self.assertEqual(text.count("\r\n"), text.count("\n"))
        self.assertTrue(self.docs["README.txt"].startswith(b"tarnvik 0.1.0 for 64-bit Windows\r\n" + b"=" * 32))

    def test_run_cmd_hands_the_token_over_in_its_folder_never_on_a_command_line(self):
        lines = self.docs["run.cmd"].decode().splitlines()
        start = next(n for n, line in enumerate(lines) if line.startswith("tarnvik.exe "))
        self.assertNotIn("token", lines[start].lower())
        # Its own folder, without the backslash that %~dp0 ends with.
        sets = [lines.index('set "CREDENTIALS_DIRECTORY=%~dp0"'),
                lines.index('set "CREDENTIALS_DIRECTORY=%CREDENTIALS_DIRECTORY:~0,-1%"')]
        self.assertEqual(sorted(sets + [start]), sets + [start])
        self.assertNotIn("-api-token", self.docs["README.txt"].decode())

    def test_task_starts_run_cmd_at_boot_as_local_service_and_restarts_on_failure(self):
        xml = self.docs["tarnvik-task.xml"]
        self.assertTrue(xml.startswith(b"\xff\xfe<\x00?\x00x\x00m\x00l\x00"))
        task = ET.fromstring(xml.decode("utf-16"))
        want = {
            "t:Triggers/t:BootTrigger/t:Delay": "PT1M",
            "t:Principals/t:Principal/t:UserId": "S-1-5-19",
            "t:Principals/t:Principal/t:RunLevel": "LeastPrivilege",
            "t:Settings/t:RestartOnFailure/t:Interval": "PT5M",
            "t:Settings/t:RestartOnFailure/t:Count": "999",
            "t:Settings/t:ExecutionTimeLimit": "PT0S",
            "t:Settings/t:DisallowStartIfOnBatteries": "false",
            "t:Settings/t:StopIfGoingOnBatteries": "false",
            "t:Actions/t:Exec/t:Command": "C:\\ProgramData\\tarnvik\\run.cmd",
            "t:RegistrationInfo/t:URI": "\\tarnvik",
        }
        self.assertEqual({path: task.findtext(path, namespaces=NS) for path in want}, want)
        self.assertIn("tarnvik 0.1.0", task.findtext("t:RegistrationInfo/t:Description", namespaces=NS))
