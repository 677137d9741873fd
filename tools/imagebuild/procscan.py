"""Reading every process's command line from /proc, as any local user can,
to find a secret that stands in one: what a process listing would show."""

import os
import time


def scan_once(needle, proc="/proc"):
    """Reads /proc/<pid>/cmdline of every process once. Returns the number
    of command lines read and the (pid, command line) of each that holds
    the bytes `needle`, its NULs shown as blanks. A process that ends
    meanwhile, or whose command line cannot be read, is passed over."""
    reads, seen = 0, []
    try:
        entries = os.listdir(proc)
    except OSError:
        return 0, []
    for entry in entries:
        if not entry.isdigit():
            continue
        try:
            with open(f"{proc}/{entry}/cmdline", "rb") as f:
                data = f.read()
        except OSError:
            continue
        reads += 1
        if needle in data:
            seen.append((int(entry), data.replace(b"\0", b" ").decode(errors="replace").strip()))
    return reads, seen


def watch(needle, stop, deadline, proc="/proc"):
    """Scans /proc over and over, with no pause, until the event `stop` is
    set or the time.monotonic() `deadline` passes. Returns the passes made,
    the command lines read, how many of them held `needle`, and {pid:
    command line} of the processes they belonged to."""
    passes, reads, sightings, processes = 0, 0, 0, {}
    while not stop.is_set() and time.monotonic() < deadline:
        n, found = scan_once(needle, proc)
        passes += 1
        reads += n
        sightings += len(found)
        processes.update(found)
    return passes, reads, sightings, processes


def watch_into(needle, stop, deadline, results, ready, proc="/proc"):
    """watch() in a process of its own: says so on the pipe `ready` once it
    runs, and sends watch()'s result on the pipe `results`."""
    ready.send(True)
    results.send(watch(needle, stop, deadline, proc))
