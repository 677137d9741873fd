import contextlib
import io
import os
import tempfile
import unittest

from releasecheck import check

DIGEST = "0" * 64


class ThrowawayKeyTest(unittest.TestCase):
    def test_a_test_release_is_refused_unless_allowed(self):
        # (SHA256SUMS lists the mark, the mark is in the folder, allowed, refused)
        cases = [
            (False, False, False, False),
            (True, True, False, True),
            (True, False, False, True),   # the mark deleted, its line kept
            (False, True, False, True),   # the mark added to a release
            (True, True, True, False),
        ]
        for listed, present, allowed, refused in cases:
            with self.subTest(listed=listed, present=present, allowed=allowed), \
                    tempfile.TemporaryDirectory() as dist:
                names = ["a.deb"] + (["THROWAWAY-KEY"] if listed else [])
                with open(os.path.join(dist, "SHA256SUMS"), "w") as f:
                    f.writelines(f"{DIGEST}  {n}\n" for n in names)
                if present:
                    open(os.path.join(dist, "THROWAWAY-KEY"), "w").close()
                self.assertEqual(check.throwaway_refusal(dist, allowed) is not None, refused)
                if refused and not allowed:
                    err = io.StringIO()
                    with contextlib.redirect_stderr(err):
                        self.assertEqual(check.main(["sums", dist]), 1)
                    self.assertEqual(len(err.getvalue().splitlines()), 1)
                    self.assertIn("--allow-throwaway-key", err.getvalue())


if __name__ == "__main__":
    unittest.main()
