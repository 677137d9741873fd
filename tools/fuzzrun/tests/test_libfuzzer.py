import unittest

from fuzzrun.libfuzzer import MergeFigures, RunFigures, read_merge, read_run

# Excerpts of clang 19's libFuzzer output, as tools/fuzz's runs print it.
FINISHED = """\
INFO: Running with entropic power schedule (0xFF, 100).
INFO: Seed: 3601393932
INFO:        5 files found in /tmp/tarnvik-fuzz-1/quote_fuzz
INFO: seed corpus: files: 5 min: 12b max: 1069b total: 1128b rss: 39Mb
#6\tINITED cov: 226 ft: 415 corp: 5/1128b exec/s: 0 rss: 41Mb
#7\tNEW    cov: 226 ft: 441 corp: 6/2197b lim: 1069 exec/s: 0 rss: 41Mb L: 1069/1069 MS: 1 ChangeByte-
#8192\tpulse  cov: 280 ft: 1100 corp: 250/50Kb lim: 1069 exec/s: 4096 rss: 200Mb
#14656\tREDUCE cov: 283 ft: 1187 corp: 279/61Kb lim: 1069 exec/s: 4885 rss: 224Mb L: 135/1069 MS: 1 EraseBytes-
#14666\tDONE   cov: 283 ft: 1187 corp: 279/61Kb lim: 1069 exec/s: 3666 rss: 224Mb
###### Recommended dictionary. ######
"\\001\\000" # Uses: 67
###### End of recommended dictionary. ######
Done 14666 runs in 4 second(s)
stat::number_of_executed_units: 14666
stat::average_exec_per_sec:     3666
stat::new_units_added:          472
stat::slowest_unit_time_sec:    0
stat::peak_rss_mb:              224
"""

CRASHED = """\
#2\tINITED cov: 2 ft: 2 corp: 1/2b exec/s: 0 rss: 34Mb
#5514\tREDUCE cov: 5 ft: 5 corp: 4/10b lim: 53 exec/s: 0 rss: 34Mb L: 3/3 MS: 1 EraseBytes-
=================================================================
==24807==ERROR: AddressSanitizer: heap-buffer-overflow on address 0x50200005e993 at pc 0x5582416caf6c
WRITE of size 1 at 0x50200005e993 thread T0
    #0 0x5582416caf6b  (/tmp/lfs/crash+0x148f6b) (BuildId: e07edbe924a18141157fbfcc516c995b7585f2b5)
==24807==ABORTING
MS: 4 ChangeBit-ChangeBinInt-CopyPart-CrossOver-; base unit: e39c96bca74723daa6c2e79d7e0326a2032b1b85
artifact_prefix='art/'; Test unit written to art/crash-861bc1f75f483687a946b3c2d995aa97e265366e
stat::number_of_executed_units: 14703
"""

MERGED = """\
MERGE-OUTER: 278 files, 0 in the initial corpus, 0 processed earlier
MERGE-OUTER: attempt 1
MERGE-INNER: 278 total files; 0 processed earlier; will process 278 files now
#256\tpulse  cov: 279 ft: 1138 exec/s: 0 rss: 49Mb
#278\tDONE   cov: 283 ft: 1187 exec/s: 0 rss: 50Mb
MERGE-OUTER: successful in 1 attempt(s)
MERGE-OUTER: the control file has 28059 bytes
MERGE-OUTER: 209 new files with 1187 new features added; 283 new coverage edges
"""


class ReadRunTest(unittest.TestCase):
    def test_figures(self):
        cases = [
            ("finished", FINISHED, RunFigures(executions=14666, edges=283, features=1187)),
            ("crashed", CRASHED, RunFigures(executions=14703, edges=5, features=5)),
            # Without -print_final_stats, the count of the "Done" line.
            ("no final stats", FINISHED.split("stat::")[0], RunFigures(14666, 283, 1187)),
            ("killed while loading", "INFO: Seed: 1\nINFO:        5 files found in c\n", RunFigures(None, None, None)),
            ("status lines before the corpus", "#1\tpulse  cov: 3 ft: 4 exec/s: 0 rss: 30Mb\n", RunFigures(None, 3, 4)),
        ]
        for name, text, want in cases:
            with self.subTest(name):
                self.assertEqual(read_run(text), want)


class ReadMergeTest(unittest.TestCase):
    def test_figures(self):
        cases = [
            ("merged", MERGED, MergeFigures(files=209, features=1187, edges=283)),
            ("broken off", MERGED.split("MERGE-OUTER: successful")[0], None),
            ("a fuzzing run", FINISHED, None),
        ]
        for name, text, want in cases:
            with self.subTest(name):
                self.assertEqual(read_merge(text), want)
