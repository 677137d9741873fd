"""Runs one of the checkout's commands in a root of another Debian release,
so that every package it installs, its compiler and every library it builds
against are that release's:

    tools/in-release SUITE COMMAND [ARG...]

    tools/in-release trixie tools/package

On a machine that runs SUITE already, the command runs here, in the
checkout. Otherwise the root is build-SUITE/ in the checkout, made with
mmdebstrap the first time and kept, with its installed packages and build
folders, for the next run; its packages are upgraded when its package lists
are a day old. Before each run the checkout's files (those git tracks and
those it does not ignore) are copied to /src/tarnvik in the root, over the
copy of the last run, whose build folders stay. The command runs there, as
root, in a mount namespace of its own that holds the root's /proc, /sys,
/dev/pts, /dev/shm and an empty /tmp, so that nothing stays mounted once it
ends; its environment is a clean one with the TARNVIK_ variables and
SOURCE_DATE_EPOCH (else the last commit's time, for the package's dates)
passed on. One run at a time holds a root.

Exits with the command's status, 2 on a bad command line, 1 when the root
cannot be made or the checkout cannot be copied into it.
"""

import fcntl
import os
import shutil
import subprocess
import sys
import time

from imagebuild.releases import RELEASES, host_release

USAGE = "usage: tools/in-release SUITE COMMAND [ARG...]"
# The checkout.
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CHECKOUT_IN_ROOT = "/src/tarnvik"
PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
LISTS_MAX_AGE = 24 * 3600
# Mounts what programs expect of a system in the root $1 and runs the rest
# of the arguments there; run by unshare in a mount namespace of its own,
# so the mounts go with its last process.
MOUNT_AND_RUN = """set -e
root=$1
shift
mount -t proc proc "$root/proc"
mount -t sysfs -o ro sysfs "$root/sys"
mount -t devpts -o newinstance,ptmxmode=0666 devpts "$root/dev/pts"
mount -t tmpfs tmpfs "$root/dev/shm"
mount -t tmpfs tmpfs "$root/tmp"
exec chroot "$root" "$@"
"""


class Failure(Exception):
    pass


def say(text):
    print(f"tools/in-release: {text}", file=sys.stderr, flush=True)


def parse_args(argv, releases=RELEASES):
    """Returns (suite, command) of the command line `argv`; raises Failure
    with the usage when it is not one."""
    suites = [r.suite for r in releases.values()]
    if len(argv) < 2 or argv[0] not in suites:
        raise Failure(f"{USAGE}\n  SUITE is one of: {' '.join(suites)}")
    return argv[0], argv[1:]


def command_environment(environ, epoch):
    """Returns the environment of the command in the root: a clean one,
    with the TARNVIK_ variables of `environ` and SOURCE_DATE_EPOCH."""
    env = {"PATH": PATH, "HOME": "/root", "LC_ALL": "C.UTF-8", "DEBIAN_FRONTEND": "noninteractive",
           "SOURCE_DATE_EPOCH": environ.get("SOURCE_DATE_EPOCH", epoch)}
    env.update({k: v for k, v in environ.items() if k.startswith("TARNVIK_")})
    return env


def root_command(root, env, command):
    """Returns the argv that runs `command` in the checkout's copy in
    `root`, with exactly the environment `env`."""
    inner = ["env", "-i", *(f"{k}={v}" for k, v in sorted(env.items())), "sh", "-c",
             f'cd {CHECKOUT_IN_ROOT} && exec "$@"', "sh", *command]
    return ["unshare", "--mount", "--propagation", "private", "--", "sh", "-c", MOUNT_AND_RUN, "sh", root, *inner]


def checkout_files(checkout):
    """Returns the checkout's files that git tracks or does not ignore."""
    listed = subprocess.run(["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"], cwd=checkout,
                            check=True, capture_output=True).stdout
    # A tracked file deleted in the work tree is still listed.
    return [name for name in listed.decode().split("\0") if name and os.path.lexists(os.path.join(checkout, name))]


def kept_in_copy(name):
    """Whether the top-level entry `name` of the copy outlives a new copy:
    the build folders, so that builds in the root stay incremental."""
    return name.startswith("build")


def copy_checkout(checkout, files, target):
    """Makes `target` a copy of `files` of `checkout`, leaving its build
    folders as they are."""
    os.makedirs(target, exist_ok=True)
    for name in os.listdir(target):
        if not kept_in_copy(name):
            path = os.path.join(target, name)
            if os.path.isdir(path) and not os.path.islink(path):
                shutil.rmtree(path)
            else:
                os.remove(path)
    for name in files:
        source, copy = os.path.join(checkout, name), os.path.join(target, name)
        os.makedirs(os.path.dirname(copy), exist_ok=True)
        shutil.copy2(source, copy, follow_symlinks=False)


def make_root(root, suite):
    """Makes the root of `suite` at `root` with mmdebstrap, unless there."""
    if os.path.isfile(os.path.join(root, "etc", "os-release")):
        return
    partial = root + ".partial"
    if os.path.lexists(partial):
        shutil.rmtree(partial)
    say(f"making a {suite} root in {os.path.relpath(root, ROOT)} with mmdebstrap (once)")
    subprocess.run(["mmdebstrap", "--mode=root", "--variant=apt", "--skip=cleanup/apt/lists", suite, partial],
                   check=True, stdin=subprocess.DEVNULL)
    os.rename(partial, root)


def lists_age(root, now):
    lists = os.path.join(root, "var", "lib", "apt", "lists")
    stamps = [os.path.getmtime(os.path.join(lists, n)) for n in os.listdir(lists) if n.endswith("Release")]
    return now - max(stamps) if stamps else float("inf")


def last_commit_time(checkout):
    return subprocess.run(["git", "log", "-1", "--format=%ct"], cwd=checkout, check=True, capture_output=True,
                          text=True).stdout.strip()


def main(argv):
    try:
        suite, command = parse_args(argv)
    except Failure as e:
        print(e, file=sys.stderr)
        return 2
    if next(r for r in RELEASES.values() if r.suite == suite).number == host_release():
        os.chdir(ROOT)
        os.execvp(command[0], command)
    if os.geteuid() != 0:
        os.execvp("sudo", ["sudo", "--preserve-env", sys.executable, "-B", "-m", "inrelease", *argv])
    root = os.path.join(ROOT, f"build-{suite}")
    try:
        with open(root + ".lock", "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            make_root(root, suite)
            shutil.copyfile("/etc/resolv.conf", os.path.join(root, "etc", "resolv.conf"))
            env = command_environment(os.environ, last_commit_time(ROOT))
            copy_checkout(ROOT, checkout_files(ROOT), os.path.join(root, CHECKOUT_IN_ROOT.lstrip("/")))
            if lists_age(root, time.time()) > LISTS_MAX_AGE:
                say(f"upgrading the {suite} root's packages")
                upgrade = ["sh", "-c", "apt-get update -qq && apt-get upgrade -y -qq"]
                subprocess.run(root_command(root, env, upgrade), check=True, stdin=subprocess.DEVNULL)
            return subprocess.run(root_command(root, env, command)).returncode
    except (OSError, subprocess.CalledProcessError) as e:
        say(str(e))
        return 1
