import unittest

from imagebuild.closure import ClosureError, library_closure


class LibraryClosureTest(unittest.TestCase):
    def closure(self, needed, needs, **kwargs):
        levels = []

        def bring(sonames):
            levels.append(sonames)
            return {s: needs[s] for s in sonames}

        return library_closure(needed, bring, **kwargs), levels

    def test_levels(self):
        needs = {
            "libcurl.so.4": ["libssl.so.3", "libz.so.1", "libc.so.6"],
            "libssl.so.3": ["libcrypto.so.3", "libc.so.6"],
            "libcrypto.so.3": ["libz.so.1", "libc.so.6"],
            "libz.so.1": ["libc.so.6"],
            "libc.so.6": [],
            # They need each other.
            "liba.so": ["libb.so"],
            "libb.so": ["liba.so", "libc.so.6"],
        }
        cases = [
            # needed by the programs, every library in order, what each
            # level brought (nothing twice, nothing a program already named)
            (["libcurl.so.4", "libc.so.6", "libcurl.so.4"],
             ["libc.so.6", "libcurl.so.4", "libssl.so.3", "libz.so.1", "libcrypto.so.3"],
             [["libc.so.6", "libcurl.so.4"], ["libssl.so.3", "libz.so.1"], ["libcrypto.so.3"]]),
            (["liba.so"], ["liba.so", "libb.so", "libc.so.6"], [["liba.so"], ["libb.so"], ["libc.so.6"]]),
            ([], [], []),
        ]
        for needed, want, want_levels in cases:
            with self.subTest(needed):
                self.assertEqual(self.closure(needed, needs), (want, want_levels))

    def test_chain_deeper_than_the_bound_fails(self):
        needs = {f"lib{i}.so": [f"lib{i + 1}.so"] for i in range(30)}
        order, _ = self.closure(["lib0.so"], needs | {"lib4.so": []}, max_depth=5)
        self.assertEqual(len(order), 5)
        with self.assertRaisesRegex(ClosureError, "more than 5 deep"):
            self.closure(["lib0.so"], needs, max_depth=5)

    def test_a_failing_lookup_stops_the_walk(self):
        def bring(sonames):
            raise KeyError(sonames[0])
        with self.assertRaises(KeyError):
            library_closure(["libx.so"], bring)
