"""The programs the checks run: commands that must succeed, and servers on a
loopback port that a check starts and ends by their process id."""

import contextlib
import socket
import subprocess
import sys
import time


class CheckError(Exception):
    pass


def run(args, cwd=None, env=None, timeout=1800):
    """Runs `args` with stdin closed; returns the CompletedProcess, output
    as text (stdout and stderr apart)."""
    return subprocess.run(args, cwd=cwd, env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          errors="replace", timeout=timeout)


def last_lines(text, count=5):
    return "\n".join(text.strip().splitlines()[-count:])


def must(args, cwd=None, env=None, timeout=1800):
    """Runs `args` like run() and returns its stdout. Raises CheckError
    with the command and the end of its stderr when it fails."""
    result = run(args, cwd=cwd, env=env, timeout=timeout)
    if result.returncode != 0:
        raise CheckError(f"{' '.join(args)} failed with status {result.returncode}:\n"
                         f"{last_lines(result.stderr or result.stdout)}")
    return result.stdout


def free_port():
    """Returns a TCP port on 127.0.0.1 that was free a moment ago."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def port_open(port):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.settimeout(1)
        return s.connect_ex(("127.0.0.1", port)) == 0


@contextlib.contextmanager
def server(args, port, name, log, seconds=30):
    """Starts the server `args`, its output to the file object `log`, and
    waits up to `seconds` for it to listen on 127.0.0.1:`port`; yields,
    then ends it by its process id (SIGTERM, after 10 s SIGKILL). Raises
    CheckError when it ends or does not listen in time."""
    process = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
    try:
        for _ in range(int(seconds * 10)):
            if process.poll() is not None:
                raise CheckError(f"{name} ended with status {process.returncode} before listening on port {port}")
            if port_open(port):
                break
            time.sleep(0.1)
        else:
            raise CheckError(f"{name} did not listen on port {port} in {seconds} s")
        yield process
    finally:
        if process.poll() is None:
            process.terminate()
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


@contextlib.contextmanager
def http_server(directory, log):
    """Serves `directory` over HTTP on a loopback port; yields the port."""
    port = free_port()
    with server([sys.executable, "-m", "http.server", "--bind", "127.0.0.1", "--directory", directory, str(port)],
                port, f"the HTTP server of {directory}", log):
        yield port
