import os
import sys
import tempfile
import threading
import time
import unittest

from fuzzrun.pool import Processes, Stopped, in_order


def gone(pid):
    """Whether the process `pid` has ended (a zombie waiting for its
    reaper counts as ended)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except FileNotFoundError:
        return True


def wait_for(condition, seconds=10):
    for _ in range(int(seconds * 20)):
        if condition():
            return True
        time.sleep(0.05)
    return False


class ProcessesTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        self.log = os.path.join(self.folder.name, "log")
        self.processes = Processes()
        self.addCleanup(self.processes.end_all)

    def test_returns_the_status_with_the_output_in_the_log(self):
        self.assertEqual(self.processes.run(["sh", "-c", "echo out; echo err >&2; exit 3"], self.log, 10), 3)
        with open(self.log) as f:
            self.assertEqual(sorted(f.read().split()), ["err", "out"])

    def test_an_overrun_kills_the_command_and_what_it_started(self):
        pidfile = os.path.join(self.folder.name, "pid")
        started = time.monotonic()
        status = self.processes.run(["sh", "-c", f"sleep 30 & echo $! > {pidfile}; wait"], self.log, 0.5)
        self.assertIsNone(status)
        self.assertLess(time.monotonic() - started, 10)
        with open(pidfile) as f:
            pid = int(f.read())
        self.assertTrue(wait_for(lambda: gone(pid)))

    def test_end_all_kills_the_running_and_refuses_more(self):
        statuses = []
        worker = threading.Thread(target=lambda: statuses.append(self.processes.run(["sleep", "30"], self.log, 60)))
        worker.start()
        self.assertTrue(wait_for(lambda: self.processes._live))
        self.processes.end_all()
        worker.join(10)
        self.assertFalse(worker.is_alive())
        self.assertEqual(statuses, [-9])
        with self.assertRaises(Stopped):
            self.processes.run(["true"], self.log, 10)


class InOrderTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        self.processes = Processes()
        self.addCleanup(self.processes.end_all)

    def test_runs_jobs_at_once_and_yields_in_order(self):
        # Each command marks itself running, waits, and counts the marks.
        script = ("import os, sys, time\n"
                  "folder, me = sys.argv[1], sys.argv[2]\n"
                  "open(os.path.join(folder, me), 'w').close(); time.sleep(0.4)\n"
                  "print(len(os.listdir(folder))); os.remove(os.path.join(folder, me))\n")
        marks = os.path.join(self.folder.name, "marks")
        os.mkdir(marks)

        def work(item):
            log = os.path.join(self.folder.name, f"{item}.log")
            self.processes.run([sys.executable, "-c", script, marks, str(item)], log, 30)
            with open(log) as f:
                return int(f.read())

        for jobs in (1, 2, 3):
            with self.subTest(jobs=jobs):
                results = list(in_order(range(6), work, jobs, self.processes))
                self.assertEqual([item for item, _ in results], list(range(6)))
                self.assertEqual(max(running for _, running in results), jobs)

    def test_a_failing_item_ends_the_others(self):
        def work(item):
            if item == 0:
                time.sleep(0.3)
                raise ValueError("broken")
            return self.processes.run(["sleep", "30"], os.path.join(self.folder.name, "log"), 60)

        started = time.monotonic()
        with self.assertRaisesRegex(ValueError, "broken"):
            list(in_order(range(3), work, 2, self.processes))
        self.assertLess(time.monotonic() - started, 10)
