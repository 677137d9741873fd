#!/usr/bin/env python3
"""Stands in for a libFuzzer target in the tests, with its command line and
the lines of its output that fuzzrun reads.

Fuzzing (`fake_fuzzer.py CORPUS -max_total_time=S ... -artifact_prefix=P`):
an input that starts with "crash" fails the run (copied to P as
crash-<name>, status 1); one that starts with "hang" makes it sleep for
30 s. Otherwise it adds to CORPUS an input "found in S s" and a copy of
its first input, which reaches nothing new, so a merge drops it.

Merging (`fake_fuzzer.py -merge=1 INTO SOURCE...`): copies into INTO,
smallest first, every input whose text none copied before it had. With
FAKE_MERGE_BREAK set it stops with status 1 after the first copy, as an
interrupted merge would.

Each distinct text counts as one feature and one edge.
"""

import os
import shutil
import sys
import time


def inputs(folder):
    return sorted(os.path.join(folder, name) for name in os.listdir(folder))


def read(path):
    with open(path, "rb") as f:
        return f.read()


def main(args):
    flags = dict(arg[1:].split("=", 1) for arg in args if arg.startswith("-"))
    folders = [arg for arg in args if not arg.startswith("-")]
    if flags.get("merge") == "1":
        return merge(folders[0], folders[1:])
    return fuzz(folders[0], int(flags["max_total_time"]), flags["artifact_prefix"])


def fuzz(corpus, seconds, artifacts):
    found = inputs(corpus)
    for path in found:
        if read(path).startswith(b"crash"):
            print("==1==ERROR: AddressSanitizer: heap-buffer-overflow")
            shutil.copyfile(path, f"{artifacts}crash-{os.path.basename(path)}")
            print(f"artifact_prefix='{artifacts}'; Test unit written to {artifacts}crash-{os.path.basename(path)}")
            return 1
        if read(path).startswith(b"hang"):
            time.sleep(30)
    texts = {read(path) for path in found}
    print(f"#{len(found)}\tINITED cov: {len(texts)} ft: {len(texts)} corp: {len(found)}/1b exec/s: 0 rss: 30Mb")
    with open(os.path.join(corpus, "found"), "w") as f:
        f.write(f"found in {seconds} s")
    if found:
        shutil.copyfile(found[0], os.path.join(corpus, "copy"))
    print(f"#1000\tDONE   cov: {len(texts) + 1} ft: {2 * len(texts) + 2} corp: {len(found) + 2}/9b exec/s: 9 rss: 31Mb")
    print("Done 1000 runs in 2 second(s)")
    print("stat::number_of_executed_units: 1000")
    print("stat::average_exec_per_sec:     500")
    return 0


def merge(into, sources):
    seen = set()
    copied = 0
    for path in sorted((p for source in sources for p in inputs(source)), key=lambda p: (os.path.getsize(p), p)):
        text = read(path)
        if text in seen:
            continue
        seen.add(text)
        shutil.copyfile(path, os.path.join(into, os.path.basename(path)))
        copied += 1
        if os.environ.get("FAKE_MERGE_BREAK"):
            return 1
    print(f"MERGE-OUTER: {copied} new files with {len(seen)} new features added; {len(seen)} new coverage edges")
    return 0


sys.exit(main(sys.argv[1:]))
