"""Running commands side by side, each bounded in time and ended by its
process id."""

import os
import signal
import subprocess
import threading
from concurrent.futures import ThreadPoolExecutor


class Stopped(Exception):
    """Raised by Processes.run() once end_all() was called."""


class Processes:
    """Starts commands, each in a process group of its own, and ends them
    (with whatever they started) by that group's id: when one outlives its
    time, or all at once on end_all(). Safe to use from several threads."""

    def __init__(self):
        self._lock = threading.Lock()
        self._live = set()  # Guarded by _lock.
        self._ended = False  # Guarded by _lock.

    def run(self, args, log, seconds, env=None):
        """Runs `args` with stdin closed, stdout and stderr written to the
        file `log`, and returns its exit status, or None when it had not
        ended after `seconds`, in which case it is killed first. Raises
        Stopped after end_all(), and OSError when it cannot start."""
        with open(log, "wb") as out:
            with self._lock:
                if self._ended:
                    raise Stopped()
                process = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                           env=env, process_group=0)
                self._live.add(process)
            try:
                return process.wait(seconds)
            except subprocess.TimeoutExpired:
                self._kill(process)
                return None
            finally:
                with self._lock:
                    self._live.discard(process)

    def end_all(self):
        """Kills every command running and refuses to start more."""
        with self._lock:
            self._ended = True
            for process in self._live:
                self._kill(process)

    @staticmethod
    def _kill(process):
        # A process not yet waited for keeps its id, so the group's id is
        # still ours; what it started belongs to the group too.
        if process.returncode is None:
            try:
                os.killpg(process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        process.wait()


def in_order(items, work, jobs, processes):
    """Calls work(item) for every item, `jobs` at once on threads, and
    yields (item, result) in the order of `items` as each is known. When
    work raises, or the caller stops early (Ctrl-C included), ends every
    command of `processes` and cancels what has not begun."""
    with ThreadPoolExecutor(max_workers=jobs) as pool:
        futures = [(item, pool.submit(work, item)) for item in items]
        try:
            for item, future in futures:
                yield item, future.result()
        except BaseException:
            for _, future in futures:
                future.cancel()
            processes.end_all()
            raise
