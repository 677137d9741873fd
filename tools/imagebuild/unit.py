"""The packaged systemd unit's command line, run as systemd would run it
but against a program of our choosing, and a watch on every process's
command line while it runs.

    python3 -m imagebuild.unit argv UNIT --program P [--instance I] [--env NAME=VALUE]...
    python3 -m imagebuild.unit run UNIT --program P [--instance I] --credentials DIR --workdir DIR
                                        [--env NAME=VALUE]...
    python3 -m imagebuild.unit scan UNIT --program P [--starts N] [--seconds S]
    python3 -m imagebuild.unit check UNIT --program P
    python3 -m imagebuild.unit check-instance TEMPLATE --program P --instance I --like UNIT

`argv` prints the words ExecStart= gives, as a JSON list. `run` runs them
with only PATH, CREDENTIALS_DIRECTORY=DIR and the --env settings in the
environment, in the working directory DIR, its output going where this
one's goes, and exits with its status (125 when the unit cannot be run). `scan`
writes a test token into a credential folder of its own, starts the
command line N times (50 by default) in an empty folder, where the program
stops at its missing records file, while a second process reads every
/proc/*/cmdline over and over, and fails when that process ever saw the
token or when a start did not get past reading it; S seconds (120 by
default) bound the whole. `check` runs the command line as `run` does
(STARTS below) and fails, printing the program's output, unless the token
arrives from the credential, an empty credential stops the program and a
setting arrives as one word. `check-instance` fails unless the template's
instance I starts the same words as the unit UNIT.

Only what the unit uses is understood: words split at blanks, single and
double quotes, a backslash before a quote, a backslash or a blank, the
specifiers %i and %%, and, at run time, ${NAME} (the value as it is, in
one argument), $NAME as a word of its own (the value split at blanks) and
$$ (a literal $). Anything else that systemd would read differently is
refused. /usr/bin/tarnvik in the command line is replaced by the program.
"""

import argparse
import json
import multiprocessing
import os
import re
import secrets
import subprocess
import sys
import tempfile
import time

from . import cli, procscan

INSTALLED = "/usr/bin/tarnvik"


class UnitError(Exception):
    pass


def exec_start(text):
    """Returns the value of the one ExecStart= of the unit text `text`."""
    found = [line[len("ExecStart="):] for line in text.splitlines() if line.startswith("ExecStart=")]
    if len(found) != 1:
        raise UnitError(f"{len(found)} ExecStart= lines, not one")
    if found[0].endswith("\\"):
        raise UnitError("ExecStart= goes on over several lines")
    return found[0]


def specifiers(value, instance):
    """Replaces %i by `instance` and %% by %; refuses any other specifier."""
    def one(m):
        if m.group(1) == "%":
            return "%"
        if m.group(1) == "i":
            return instance
        raise UnitError(f"the specifier %{m.group(1)} is not understood here")
    return re.sub(r"%(.?)", one, value)


def split_words(value):
    """Splits a command line into words as systemd does for what it
    understands here: blanks separate words, quotes group and are dropped."""
    words, word, quote, started = [], [], None, False
    i = 0
    while i < len(value):
        c = value[i]
        if c == "\\":
            if i + 1 == len(value) or value[i + 1] not in "\\'\" ":
                raise UnitError(f"the escape at {value[i:i + 2]!r} is not understood here")
            word.append(value[i + 1])
            started = True
            i += 2
            continue
        if quote:
            if c == quote:
                quote = None
            else:
                word.append(c)
        elif c in "'\"":
            quote, started = c, True
        elif c in " \t":
            if started:
                words.append("".join(word))
            word, started = [], False
        else:
            word.append(c)
            started = True
        i += 1
    if quote:
        raise UnitError("a quote is not closed")
    if started:
        words.append("".join(word))
    return words


def expand(words, environ):
    """Substitutes the environment `environ` into `words` as systemd does
    when it starts the command."""
    out = []
    for word in words:
        whole = re.fullmatch(r"\$([A-Za-z_][A-Za-z0-9_]*)", word)
        if whole:
            out += environ.get(whole.group(1), "").split()
            continue

        def one(m):
            return "$" if m.group(0) == "$$" else environ.get(m.group(1), "")
        out.append(re.sub(r"\$\$|\$\{([A-Za-z_][A-Za-z0-9_]*)\}", one, word))
    return out


def command_line(text, program, instance="", environ=None):
    """Returns the argument list that the unit text `text` starts, for the
    instance `instance`, with `environ` as its environment, /usr/bin/tarnvik
    replaced by `program`."""
    if re.search(r"[\s'\"\\$%]", program):
        raise UnitError(f"{program}: a program path with blanks, quotes, $ or % cannot stand in")
    value = exec_start(text)
    if value[:1] in "-@:+!":
        raise UnitError(f"the prefix {value[0]} of ExecStart= is not understood here")
    words = split_words(specifiers(value, instance))
    words = [program if w == INSTALLED else w.replace(INSTALLED + " ", program + " ") for w in words]
    argv = expand(words, environ or {})
    if not argv or not argv[0].startswith("/"):
        raise UnitError("ExecStart= does not start with an absolute path")
    return argv


def service_environment(credentials, settings):
    """The environment the command line runs with: PATH, the credential
    folder and `settings`, nothing else."""
    return {"PATH": "/usr/bin:/bin", "CREDENTIALS_DIRECTORY": credentials, **settings}


def read_unit(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


class ScanResult:
    def __init__(self, statuses, passes, reads, sightings, seen, seconds):
        self.starts = len(statuses)   # how many times the command line started
        self.statuses = statuses      # each start's (status, output) in order
        self.passes = passes          # passes over /proc
        self.reads = reads            # command lines read in all
        self.sightings = sightings    # command lines read that held the token
        self.seen = seen              # {pid: command line} of the processes they were of
        self.seconds = seconds


def scan_starts(start, token, starts, seconds):
    """Calls `start()` up to `starts` times, one after the other, while a
    second process reads every /proc/*/cmdline in a loop looking for
    `token`; stops starting once `seconds` have passed. `start` returns a
    (status, output) pair. The watcher is ended by its process id."""
    context = multiprocessing.get_context("fork")
    ready_recv, ready_send = context.Pipe(duplex=False)
    result_recv, result_send = context.Pipe(duplex=False)
    stop = context.Event()
    deadline = time.monotonic() + seconds
    watcher = context.Process(target=procscan.watch_into,
                              args=(token.encode(), stop, deadline + 5, result_send, ready_send))
    watcher.start()
    ready_send.close()
    result_send.close()
    statuses = []
    began = time.monotonic()
    try:
        if not ready_recv.poll(10):
            raise UnitError("the /proc watcher did not start")
        ready_recv.recv()
        while len(statuses) < starts and time.monotonic() < deadline:
            statuses.append(start())
        stop.set()
        if not result_recv.poll(15):
            raise UnitError("the /proc watcher gave no result")
        passes, reads, sightings, seen = result_recv.recv()
    finally:
        if watcher.is_alive():
            os.kill(watcher.pid, 15)
        watcher.join(5)
    return ScanResult(statuses, passes, reads, sightings, seen, time.monotonic() - began)


def run_once(argv, environ, workdir, capture=True, timeout=30):
    """Runs `argv` and returns its status and, with `capture`, its output
    (standard output, then standard error)."""
    run = subprocess.run(argv, env=environ, cwd=workdir, capture_output=capture, text=True, timeout=timeout)
    return run.returncode, (run.stdout + run.stderr) if capture else ""


def settings(pairs):
    result = {}
    for pair in pairs:
        name, sep, value = pair.partition("=")
        if not sep or not name:
            raise UnitError(f"--env {pair!r} is not NAME=VALUE")
        result[name] = value
    return result


# The line each start must end with: the token was taken, and the program
# stopped at the records file, which the empty folder lacks.
PAST_THE_TOKEN = "error reading reference file: "


def scan(args):
    text = read_unit(args.unit)
    with tempfile.TemporaryDirectory(prefix="tarnvik-scan-") as work:
        credentials = os.path.join(work, "credentials")
        workdir = os.path.join(work, "etc")
        os.mkdir(credentials, 0o700)
        os.mkdir(workdir)
        token = "scan-" + secrets.token_hex(20)
        fd = os.open(os.path.join(credentials, "api-token"), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        with os.fdopen(fd, "w") as f:
            f.write(token + "\n")
        environ = service_environment(credentials, {"TARNVIK_ZONE_ID": "zone", "TARNVIK_FREQUENCY": "30"})
        argv = command_line(text, args.program, args.instance, environ)
        if any(token in word for word in argv):
            raise UnitError("the unit's command line holds the token itself")
        result = scan_starts(lambda: run_once(argv, environ, workdir), token, args.starts, args.seconds)
    print(f"{result.starts} starts in {result.seconds:.1f} s, {result.passes} passes over /proc, "
          f"{result.reads} command lines read")
    ok = True
    if result.starts < args.starts:
        print(f"only {result.starts} of {args.starts} starts within {args.seconds} s", file=sys.stderr)
        ok = False
    stopped_short = [(n, s, o) for n, (s, o) in enumerate(result.statuses) if s != 1 or PAST_THE_TOKEN not in o]
    for n, status, output in stopped_short[:3]:
        print(f"start {n + 1} did not get past the token (status {status}): {output.strip()}", file=sys.stderr)
    ok = ok and not stopped_short
    for pid, cmdline in sorted(result.seen.items())[:3]:
        shown = cmdline.replace(token, "<the token>")
        print(f"the token stood in the command line of process {pid}: {shown}", file=sys.stderr)
    if result.sightings:
        print(f"the token was seen {result.sightings} times, in the command lines of {len(result.seen)} "
              f"processes", file=sys.stderr)
        ok = False
    if ok:
        print("the token was never seen in a command line")
    return 0 if ok else 1


# What `check` starts the unit's command line with, and what must come of
# it: the credential's content, the frequency setting, the status, and a
# pattern that a line of standard output ("out") or error ("err") must
# match, CREDENTIAL standing for the credential file's path. Each start
# runs in an empty working directory, where the records file is looked up.
STARTS = [
    # The token arrives from the credential, its trailing newline dropped.
    ("token\n", "30", 1, "out", r"error reading reference file: .*records\.json",
     "a token from the credential did not reach the program"),
    ("", "30", 1, "out", r"cannot use the API token from CREDENTIAL: it is empty",
     "an empty credential did not stop the program"),
    # A setting reaches the program as one word, exactly as written.
    ("token", '1 "$(false)"', 2, "err",
     re.escape('invalid value "1 \\"$(false)\\"" for flag -frequency: parse error'),
     "the frequency did not arrive as one word"),
]


def check_starts(text, program):
    """Runs the unit text `text`'s command line, with `program` for
    /usr/bin/tarnvik, once for each of STARTS; returns the failure of the
    first start that did not end as it should, with the program's output
    (standard output, then standard error), or None."""
    with tempfile.TemporaryDirectory(prefix="tarnvik-unit-") as work:
        credentials = os.path.join(work, "credentials")
        workdir = os.path.join(work, "etc")
        os.mkdir(credentials)
        os.mkdir(workdir)
        credential = os.path.join(credentials, "api-token")
        for content, frequency, status, stream, pattern, failure in STARTS:
            with open(credential, "w") as f:
                f.write(content)
            environ = service_environment(credentials, {"TARNVIK_ZONE_ID": "zone", "TARNVIK_FREQUENCY": frequency})
            run = subprocess.run(command_line(text, program, "", environ), env=environ, cwd=workdir,
                                 capture_output=True, text=True, timeout=30)
            wanted = re.compile(pattern.replace("CREDENTIAL", re.escape(credential)), re.MULTILINE)
            if run.returncode != status or not wanted.search(run.stdout if stream == "out" else run.stderr):
                return f"{failure}:\n{run.stdout}{run.stderr}"
    return None


def main(argv):
    parser = argparse.ArgumentParser(prog="python3 -m imagebuild.unit")
    parser.add_argument("what", choices=("argv", "run", "scan", "check", "check-instance"))
    parser.add_argument("unit", help="the unit file")
    parser.add_argument("--program", required=True, help="the program that stands in for /usr/bin/tarnvik")
    parser.add_argument("--instance", default="", help="the instance name, for a template")
    parser.add_argument("--credentials", help="the credential folder (run)")
    parser.add_argument("--workdir", help="the working directory (run)")
    parser.add_argument("--env", action="append", default=[], metavar="NAME=VALUE", help="a setting (repeatable)")
    parser.add_argument("--starts", type=int, default=50, help="how many starts to watch (scan)")
    parser.add_argument("--seconds", type=float, default=120, help="the bound on the whole scan")
    parser.add_argument("--like", help="the unit whose command line the instance must start (check-instance)")
    args = parser.parse_args(argv)
    try:
        if args.what == "scan":
            return scan(args)
        text = read_unit(args.unit)
        if args.what == "check":
            failure = check_starts(text, args.program)
            return cli.fail(failure) if failure else 0
        if args.what == "check-instance":
            if not args.like:
                raise UnitError("check-instance needs --like")
            environ = {"TARNVIK_ZONE_ID": "zone", "TARNVIK_FREQUENCY": "30"}
            want = json.dumps(command_line(read_unit(args.like), args.program, "", environ))
            got = json.dumps(command_line(text, args.program, args.instance, environ))
            if got != want:
                return cli.fail(f"the instance's command line differs from the unit's:\n{got}\nexpected:\n{want}")
            return 0
        if args.what == "argv":
            print(json.dumps(command_line(text, args.program, args.instance, settings(args.env))))
            return 0
        if not (args.credentials and args.workdir):
            raise UnitError("run needs --credentials and --workdir")
        environ = service_environment(args.credentials, settings(args.env))
        status, _ = run_once(command_line(text, args.program, args.instance, environ), environ, args.workdir,
                             capture=False)
        return status
    except (UnitError, OSError, subprocess.SubprocessError) as e:
        print(f"imagebuild.unit: {e}", file=sys.stderr)
        return 125


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
