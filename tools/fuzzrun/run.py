"""The fuzz run of tools/fuzz, once its targets are built:

    tools/fuzz [SECONDS] [TARGET...]         fuzz from a copy of each corpus
    tools/fuzz --long SECONDS [TARGET...]    a campaign: fuzz, then merge
                                             what was found into the corpus

Every target (each fuzz/*_fuzz.cc, or those named) runs from a working copy
of its corpus, fuzz/corpus/<target without _fuzz>/, for SECONDS (in the
first form FUZZ_SECONDS, else 60, when none is given), as many at once as
there are cores. An input that crashes a target or breaks one of its
properties is kept in build-fuzz/artifacts/<target>/.

A campaign then merges the working copy with libFuzzer's -merge=1 into a
fresh folder, which replaces the corpus: the smallest inputs that together
reach every feature that the old corpus and the new finds reach. A target
that failed is not merged. Each target's report gives its executions, the
coverage it reached and, in a campaign, its corpus before and after.

Exits with status 1 when a target failed or a merge did not finish, and 2
on a bad command line. `--print-targets ARGS` prints the targets that ARGS
name, one a line, for the launcher to build.
"""

import glob
import os
import sys
import tempfile
from dataclasses import dataclass

from . import corpus, libfuzzer
from .pool import Processes, in_order

USAGE = "usage: tools/fuzz [SECONDS] [TARGET...]\n       tools/fuzz --long SECONDS [TARGET...]"
# How long a run may outlast its own -max_total_time (its start, the
# sanitizers' checks at exit) before it counts as hung and is killed.
GRACE_SECONDS = 300
MERGE_SECONDS = 600
FAILURE_LINES = 60


class UsageError(Exception):
    pass


@dataclass(frozen=True)
class Request:
    seconds: int
    long: bool
    targets: list


def _seconds(text, what):
    if not (text.isascii() and text.isdigit()) or int(text) == 0:
        raise UsageError(f"{what} must be a whole number of seconds above 0, not {text!r}")
    return int(text)


def parse_args(argv, environ, available):
    """Returns the Request that the command line `argv` makes; raises
    UsageError naming what is wrong."""
    args = list(argv)
    long = bool(args) and args[0] == "--long"
    if long:
        if len(args) < 2:
            raise UsageError("--long needs a number of seconds")
        seconds = _seconds(args[1], "--long")
        args = args[2:]
    elif args and args[0][:1].isdigit():
        seconds = _seconds(args.pop(0), "SECONDS")
    else:
        seconds = _seconds(environ.get("FUZZ_SECONDS", "60"), "FUZZ_SECONDS")
    for arg in args:
        if arg.startswith("-"):
            raise UsageError(f"unknown option {arg}")
        if arg not in available:
            raise UsageError(f"no fuzz target {arg}; the targets are: {' '.join(available)}")
    return Request(seconds=seconds, long=long, targets=list(dict.fromkeys(args)) or list(available))


class Layout:
    """Where a target's files are, under the checkout `root`; the relative
    paths are the ones reports name."""

    def __init__(self, root):
        self.root = root

    def targets(self):
        return sorted(os.path.basename(p)[:-len(".cc")] for p in glob.glob(os.path.join(self.root, "fuzz/*_fuzz.cc")))

    @staticmethod
    def corpus(target):
        return f"fuzz/corpus/{target.removesuffix('_fuzz')}"

    @staticmethod
    def artifacts(target):
        return f"build-fuzz/artifacts/{target}"

    def path(self, relative):
        return os.path.join(self.root, relative)

    def binary(self, target):
        return self.path(f"build-fuzz/fuzz/{target}")

    def staging(self, target):
        return self.path(f"build-fuzz/merge/{target}")


@dataclass
class Outcome:
    status: int | None  # the fuzzer's exit status, None when it overran
    log: str  # the fuzzer's output
    figures: libfuzzer.RunFigures
    before: corpus.Size | None = None
    after: corpus.Size | None = None
    merge_fault: str | None = None  # why the merge did not finish
    merge_log: str = ""
    merged: libfuzzer.MergeFigures | None = None


def _read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def fuzz_target(target, request, layout, work, processes, env):
    """Fuzzes `target` from a working copy of its corpus in the folder
    `work` and, in a campaign that found no fault, merges the copy into
    the corpus; returns the Outcome."""
    artifacts = layout.artifacts(target)
    os.makedirs(layout.path(artifacts), exist_ok=True)
    folder = layout.path(layout.corpus(target))
    if request.long:
        # Before the copy: an interrupted campaign may have left the corpus
        # in the staging folder.
        staging = corpus.Staging(folder, layout.staging(target))
        into = staging.prepare()
    copy = os.path.join(work, target)
    corpus.copy_inputs(folder, copy)
    log = os.path.join(work, f"{target}.log")
    status = processes.run(
        libfuzzer.fuzz_command(layout.binary(target), copy, request.seconds, layout.path(artifacts)),
        log, request.seconds + GRACE_SECONDS, env)
    text = _read(log)
    outcome = Outcome(status=status, log=text, figures=libfuzzer.read_run(text))
    if status != 0 or not request.long:
        return outcome

    outcome.before = corpus.measure(folder)
    merge_log = os.path.join(work, f"{target}.merge.log")
    merge_status = processes.run(
        libfuzzer.merge_command(layout.binary(target), into, [copy], layout.path(artifacts)),
        merge_log, max(MERGE_SECONDS, request.seconds), env)
    outcome.merge_log = _read(merge_log)
    if merge_status == 0:
        staging.replace()
        outcome.merged = libfuzzer.read_merge(outcome.merge_log)
    elif merge_status is None:
        outcome.merge_fault = "did not end in time"
    else:
        outcome.merge_fault = f"failed with status {merge_status}"
    outcome.after = corpus.measure(folder)
    return outcome


def _number(value):
    return "?" if value is None else f"{value:,}"


def _size(size):
    return f"{_number(size.files)} files, {_number(size.bytes)} bytes"


def _tail(text, count):
    return "\n".join(text.rstrip("\n").splitlines()[-count:])


def report(target, request, layout, outcome, out):
    """Writes what `target` did; returns whether it failed, and whether its
    merge failed."""
    print(f"== {target}, {request.seconds}s", file=out)
    failed = outcome.status != 0
    if failed:
        print(_tail(outcome.log, FAILURE_LINES), file=out)
        if outcome.status is None:
            print(f"!! {target} did not end {GRACE_SECONDS} s after its time and was killed", file=out)
        print(f"!! {target} failed; the input is in {layout.artifacts(target)}/", file=out)
        return True, False
    figures = outcome.figures
    print(f"executions {_number(figures.executions)}, coverage {_number(figures.edges)} edges "
          f"({_number(figures.features)} features)", file=out)
    if not request.long:
        return False, False
    folder = layout.corpus(target)
    if outcome.merge_fault is not None:
        print(_tail(outcome.merge_log, 20), file=out)
        print(f"!! merging {target}'s corpus {outcome.merge_fault}; {folder}/ is unchanged", file=out)
        return False, True
    kept = ""
    if outcome.merged is not None:
        kept = f" (its inputs reach {_number(outcome.merged.edges)} edges, {_number(outcome.merged.features)} features)"
    print(f"corpus {folder}/: {_size(outcome.before)} before, {_size(outcome.after)} after{kept}", file=out)
    return False, False


def fuzzer_environment(environ):
    """Returns the environment of the targets: the sanitizers stop at the
    first fault and LeakSanitizer runs, unless the caller chose otherwise."""
    env = dict(environ)
    env.setdefault("ASAN_OPTIONS", "halt_on_error=1:detect_leaks=1")
    env.setdefault("UBSAN_OPTIONS", "halt_on_error=1:print_stacktrace=1")
    return env


def default_jobs():
    # Each target is one process on one core: as many at once as there are
    # cores gives each the same time at a fraction of the wall-clock time.
    return len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else (os.cpu_count() or 1)


def main(argv, root=None, jobs=None, environ=None, out=sys.stdout, err=sys.stderr):
    root = root or os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    environ = os.environ if environ is None else environ
    layout = Layout(root)
    listing = argv[:1] == ["--print-targets"]
    try:
        request = parse_args(argv[1:] if listing else argv, environ, layout.targets())
    except UsageError as e:
        print(f"tools/fuzz: {e}\n{USAGE}", file=err)
        return 2
    if listing:
        print("\n".join(request.targets), file=out)
        return 0

    processes = Processes()
    env = fuzzer_environment(environ)
    failed, unmerged = [], []
    with tempfile.TemporaryDirectory(prefix="tarnvik-fuzz-") as work:
        def work_on(target):
            return fuzz_target(target, request, layout, work, processes, env)
        try:
            for target, outcome in in_order(request.targets, work_on, jobs or default_jobs(), processes):
                fault, merge_fault = report(target, request, layout, outcome, out)
                out.flush()
                if fault:
                    failed.append(target)
                if merge_fault:
                    unmerged.append(target)
        except KeyboardInterrupt:
            print("tools/fuzz: interrupted; a corpus is either replaced whole or left as it was", file=err)
            return 130
    if unmerged:
        print(f"merging did not finish for: {' '.join(unmerged)}", file=out)
    if failed:
        print(f"fuzzing found faults in: {' '.join(failed)}", file=out)
        return 1
    print("fuzzing found no fault", file=out)
    if request.long and not unmerged:
        print("the corpora in fuzz/corpus/ are merged; `git status fuzz/corpus` shows what to commit", file=out)
    return 1 if unmerged else 0
