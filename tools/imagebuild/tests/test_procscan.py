import os
import tempfile
import unittest

from imagebuild import procscan


class ScanOnceTest(unittest.TestCase):
    def test_reads_every_process_and_names_those_that_hold_the_needle(self):
        with tempfile.TemporaryDirectory() as proc:
            for entry, cmdline in (("12", b"prog\0-t\0s3cret\0"), ("13", b"prog\0-t\0***\0"), ("self", b"s3cret"),
                                   ("14", None), ("15", b"")):
                os.mkdir(os.path.join(proc, entry))
                if cmdline is not None:
                    with open(os.path.join(proc, entry, "cmdline"), "wb") as f:
                        f.write(cmdline)
            self.assertEqual(procscan.scan_once(b"s3cret", proc), (3, [(12, "prog -t s3cret")]))
        self.assertEqual(procscan.scan_once(b"x", "/nonexistent-proc"), (0, []))


if __name__ == "__main__":
    unittest.main()
