"""Checks a release folder, dist/, the way its users consume it.

    tools/release-check [--cache DIR] [--gnupghome HOME] [--key KEY] [--allow-throwaway-key] CHECK DIST

CHECK is one of:
  sums      sha256sum -c and gpgv (against the release's keyring) pass on
            DIST, and fail on a copy with one byte changed in an artefact
            and on a copy with one byte changed in SHA256SUMS;
  apt       for each suite of apt/ (bookworm for Debian 12, trixie for
            Debian 13), a clean root of that Debian release (mmdebstrap,
            its tarball SUITE-apt.tar kept in the cache folder) pointed at
            that suite of apt/ served on a loopback port installs tarnvik,
            the build for its release, and `tarnvik -h` there prints the
            usage with status 2; it refuses the suite signed with another
            key and with a Packages file changed after signing; it
            downloads the package of every other architecture in the suite;
            it upgrades to a later release of the same packages (each
            package's version one higher, 0.1.0+deb12 -> 0.1.1+deb12,
            signed with the key of HOME/KEY, else a throwaway key) keeping
            a file written under /etc/tarnvik. A suite without a package
            for the root's own architecture is said so, its install and
            upgrade skipped. Then the system upgrade, when apt/ holds both
            bookworm and trixie: a bookworm root with tarnvik from the
            bookworm suite and its settings in /etc/tarnvik has Debian's
            sources and tarnvik's switched to trixie and runs apt-get
            full-upgrade; it must then run Debian 13 and trixie's build of
            tarnvik, every file in /etc/tarnvik must be as written, and the
            packaged unit's command line, run in the root with the token
            from a credential and no network, must stop at the missing
            records file with status 1;
  registry  each image archive pushed to a loopback docker-registry gives,
            for every platform in it, the manifest digest its index lists;
            the platforms users pull that it lacks are reported as skipped;
  all       the three, in that order.

A release signed with a throwaway key (marked by THROWAWAY-KEY, at its top
or in its SHA256SUMS) is a test release: it is refused before any check
unless --allow-throwaway-key is given.

The cache folder is build-release-check in the checkout by default. Every
server it starts listens on 127.0.0.1 and is ended by its process id.
Prints what each check did; exits with 0 when every check passed, 1 when
one failed, 2 for a wrong command line. The apt check runs as root (chroot,
mount, unshare) and fetches Debian's packages from its mirrors.
"""

import argparse
import os
import subprocess
import sys
import time

from releasebuild.signing import THROWAWAY_MARKER, marked_throwaway

from . import aptcheck, registry, sums
from .processes import CheckError

CHECKOUT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CHECKS = ("sums", "apt", "registry")
# What each check runs beyond what tools/setup always installs.
PACKAGES = {"sums": [], "apt": ["mmdebstrap"], "registry": ["docker-registry", "skopeo"]}


def parse_args(argv):
    parser = argparse.ArgumentParser(prog="tools/release-check", description="Checks a release folder.")
    parser.add_argument("check", choices=CHECKS + ("all",))
    parser.add_argument("dist", metavar="DIST", help="the release folder")
    parser.add_argument("--cache", metavar="DIR", default=os.path.join(CHECKOUT, "build-release-check"),
                        help="where the Debian roots' tarballs and the servers' log are kept")
    parser.add_argument("--gnupghome", metavar="HOME", help="the gpg home of the release's key, for the upgrade")
    parser.add_argument("--key", help="the release key's id, fingerprint or user id")
    parser.add_argument("--allow-throwaway-key", action="store_true",
                        help="check a test release, signed with a throwaway key, too")
    args = parser.parse_args(argv)
    for name in ("dist", "cache", "gnupghome"):
        if getattr(args, name):
            setattr(args, name, os.path.abspath(getattr(args, name)))
    return args


def selected(check):
    return list(CHECKS) if check == "all" else [check]


def throwaway_refusal(dist, allowed):
    """Returns the line that refuses the release `dist` for being signed
    with a throwaway key, or None when it is not, or when that is `allowed`."""
    with open(os.path.join(dist, "SHA256SUMS"), encoding="utf-8") as f:
        names = sums.listed_names(f.read())
    if allowed or not marked_throwaway(dist, names):
        return None
    return (f"{dist} is a test release, signed with a throwaway key ({THROWAWAY_MARKER}): "
            "not for users; --allow-throwaway-key checks it all the same")


def main(argv):
    args = parse_args(argv)
    checks = selected(args.check)
    if not os.path.isfile(os.path.join(args.dist, "SHA256SUMS")):
        print(f"tools/release-check: {args.dist} is not a release (no SHA256SUMS)", file=sys.stderr)
        return 2
    refusal = throwaway_refusal(args.dist, args.allow_throwaway_key)
    if refusal:
        print(f"tools/release-check: {refusal}", file=sys.stderr)
        return 1
    if os.geteuid() != 0 and "apt" in checks:
        print("tools/release-check: the apt check runs as root (chroot, mount)", file=sys.stderr)
        return 2
    subprocess.run([os.path.join(CHECKOUT, "tools", "setup")] + [p for c in checks for p in PACKAGES[c]],
                   check=True)
    os.makedirs(args.cache, exist_ok=True)
    failed = []
    with open(os.path.join(args.cache, "servers.log"), "a") as log:
        for check in checks:
            def say(text, check=check):
                for line in text.splitlines():
                    print(f"{check}: {line}", flush=True)
            started = time.monotonic()
            try:
                if check == "sums":
                    ok = sums.check(args.dist, say)
                elif check == "apt":
                    ok = aptcheck.check(args.dist, args.cache, say, log, args.gnupghome, args.key)
                else:
                    ok = registry.check(args.dist, say, log)
            except (CheckError, OSError, subprocess.SubprocessError) as e:
                say(f"FAILED: {e}")
                ok = False
            say(f"{'passed' if ok else 'FAILED'} in {time.monotonic() - started:.0f} s")
            if not ok:
                failed.append(check)
    if failed:
        print(f"tools/release-check: failed: {' '.join(failed)}", file=sys.stderr)
        return 1
    return 0
