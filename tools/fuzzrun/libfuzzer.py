"""What a fuzz run asks of a libFuzzer binary, and the figures it reads
back from the binary's output."""

import re
from dataclasses import dataclass

# -timeout counts one input taking this long as a hang; -rss_limit_mb and
# LeakSanitizer catch runaway and leaked memory. The merge runs every input
# again, so it gets the same limits.
_LIMITS = ["-timeout=10", "-rss_limit_mb=2048"]


def fuzz_command(binary, corpus, seconds, artifacts):
    """Returns the command that fuzzes for `seconds` from the folder
    `corpus`, writing what it finds there and a failing input into the
    folder `artifacts`."""
    return [binary, corpus, f"-max_total_time={seconds}", *_LIMITS, "-print_final_stats=1",
            f"-artifact_prefix={artifacts}/"]


def merge_command(binary, into, sources, artifacts):
    """Returns the command that copies into the empty folder `into` the
    smallest inputs of the folders `sources` that together reach every
    feature they reach."""
    return [binary, "-merge=1", *_LIMITS, f"-artifact_prefix={artifacts}/", into, *sources]


@dataclass(frozen=True)
class RunFigures:
    executions: int | None  # stat::number_of_executed_units
    edges: int | None  # the last "cov:" figure: coverage edges reached
    features: int | None  # the last "ft:" figure


@dataclass(frozen=True)
class MergeFigures:
    files: int
    features: int
    edges: int


_EXECUTIONS = re.compile(r"^stat::number_of_executed_units: (\d+)$", re.MULTILINE)
_DONE = re.compile(r"^Done (\d+) runs in ", re.MULTILINE)
_COVERAGE = re.compile(r"^#\d+\s+\w+\s+cov: (\d+) ft: (\d+) ", re.MULTILINE)
_MERGED = re.compile(r"^MERGE-OUTER: (\d+) new files with (\d+) new features added; (\d+) new coverage edges$",
                     re.MULTILINE)


def _last(pattern, text):
    found = None
    for found in pattern.finditer(text):
        pass
    return found


def read_run(text):
    """Returns the figures of a fuzzing run from its output; a figure the
    output lacks (a run that crashed before its first status line) is
    None."""
    executions = _last(_EXECUTIONS, text) or _last(_DONE, text)
    coverage = _last(_COVERAGE, text)
    return RunFigures(executions=int(executions[1]) if executions else None,
                      edges=int(coverage[1]) if coverage else None,
                      features=int(coverage[2]) if coverage else None)


def read_merge(text):
    """Returns what a merge into an empty folder kept (so every file,
    feature and edge counts as new), or None when its output does not say."""
    merged = _last(_MERGED, text)
    if merged is None:
        return None
    return MergeFigures(files=int(merged[1]), features=int(merged[2]), edges=int(merged[3]))
