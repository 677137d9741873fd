"""The APT repository of the release's .deb files: one suite per Debian
release they are built for, dists/SUITE, whose Packages list that release's
builds alone, and one pool that holds them all (their file names differ by
their +debN). A machine's sources line names the suite of the Debian
release it runs, so that upgrading Debian and switching the line upgrades
tarnvik to the new release's build.

apt-ftparchive (apt-utils) writes the indexes: it works from the pool as it
stands, with no database to carry from one release to the next (reprepro
and aptly keep one), writes Packages sorted by name and a Release dated as
told, so equal packages give equal indexes, and comes with apt itself."""

import gzip
import hashlib
import os
import shutil
import subprocess
import time

from imagebuild.releases import ReleaseError, by_suite

from . import control
from .signing import SigningError, verify

COMPONENT = "main"
KEYRING = "tarnvik-archive-keyring.gpg"


class RepositoryError(Exception):
    pass


def release_date(epoch):
    return time.strftime("%a, %d %b %Y %H:%M:%S +0000", time.gmtime(epoch))


def _ftparchive(args, cwd):
    result = subprocess.run(["apt-ftparchive", "-o", "APT::FTPArchive::MD5=false",
                             "-o", "APT::FTPArchive::SHA1=false", *args], cwd=cwd, capture_output=True)
    if result.returncode != 0 or result.stderr.strip():
        raise RepositoryError(f"apt-ftparchive {' '.join(args)}: {result.stderr.decode(errors='replace').strip()}")
    return result.stdout


def build(apt_dir, debs, version, epoch, signer):
    """Writes the repository under `apt_dir` for the .deb files `debs`
    (suite -> architecture -> path): the pool, for each suite each
    architecture's Packages and Packages.gz and dists/SUITE/Release with
    its signatures InRelease and Release.gpg, and the public key as
    KEYRING."""
    pool = os.path.join("pool", COMPONENT, "t", "tarnvik")
    os.makedirs(os.path.join(apt_dir, pool))
    for by_arch in debs.values():
        for path in by_arch.values():
            shutil.copyfile(path, os.path.join(apt_dir, pool, os.path.basename(path)))
    for suite, by_arch in debs.items():
        try:
            release = by_suite(suite)
        except ReleaseError as e:
            raise RepositoryError(str(e)) from e
        dist = os.path.join(apt_dir, "dists", suite)
        for arch in sorted(by_arch):
            # Given the one file, apt-ftparchive lists that package alone.
            packages = _ftparchive(["--arch", arch, "packages", os.path.join(pool, os.path.basename(by_arch[arch]))],
                                   apt_dir)
            _write_packages(os.path.join(dist, COMPONENT, f"binary-{arch}"), packages)
        fields = {"Origin": "tarnvik", "Label": "tarnvik", "Suite": suite, "Codename": suite,
                  "Architectures": " ".join(sorted(by_arch)), "Components": COMPONENT, "Date": release_date(epoch),
                  "Description": f"tarnvik {version} for Debian {release.number}"}
        _write_release(dist, fields, signer)
    signer.export(os.path.join(apt_dir, KEYRING))


def _write_packages(folder, packages):
    os.makedirs(folder)
    with open(os.path.join(folder, "Packages"), "wb") as f:
        f.write(packages)
    with open(os.path.join(folder, "Packages.gz"), "wb") as f:
        f.write(gzip.compress(packages, 9, mtime=0))


def _write_release(dist, fields, signer):
    """Writes dist/Release with `fields` and the digests of the indexes
    under `dist`, and its signatures InRelease and Release.gpg."""
    options = [arg for name, value in fields.items() for arg in ("-o", f"APT::FTPArchive::Release::{name}={value}")]
    release = _ftparchive([*options, "release", "."], dist)
    with open(os.path.join(dist, "Release"), "wb") as f:
        f.write(release)
    signer.sign(os.path.join(dist, "Release"), os.path.join(dist, "InRelease"), clear=True)
    signer.sign(os.path.join(dist, "Release"), os.path.join(dist, "Release.gpg"))


def suites(apt_dir):
    """Returns the suites of the repository at `apt_dir`: the folders under
    dists/, sorted."""
    dists = os.path.join(apt_dir, "dists")
    return sorted(name for name in os.listdir(dists) if os.path.isdir(os.path.join(dists, name))) \
        if os.path.isdir(dists) else []


def check(apt_dir):
    """Reads every suite of the repository as apt would with its KEYRING as
    signed-by: InRelease and Release.gpg must be good signatures by it,
    Release must name the suite of its folder, and every index file and
    every package must have the size and SHA256 that the signed Release and
    the Packages files give.
    Returns {suite: its Release fields}. Raises RepositoryError naming what
    fails."""
    found = {suite: check_suite(apt_dir, suite) for suite in suites(apt_dir)}
    if not found:
        raise RepositoryError(f"{apt_dir}: no suite under dists/")
    return found


def check_suite(apt_dir, suite):
    """Checks dists/`suite` as check() does; returns its Release fields."""
    dist = os.path.join(apt_dir, "dists", suite)
    keyring = os.path.join(apt_dir, KEYRING)
    signed = os.path.join(dist, "InRelease.checked")
    try:
        verify(keyring, os.path.join(dist, "Release.gpg"), os.path.join(dist, "Release"))
        verify(keyring, os.path.join(dist, "InRelease"), output=signed)
        with open(signed, encoding="utf-8") as f:
            fields = control.paragraphs(f.read())[0]
    except SigningError as e:
        raise RepositoryError(str(e)) from e
    finally:
        if os.path.exists(signed):
            os.remove(signed)
    if fields.get("Suite") != suite or fields.get("Codename") != suite:
        raise RepositoryError(f"dists/{suite}/Release: Suite {fields.get('Suite')}, Codename "
                              f"{fields.get('Codename')}, not {suite}")
    for line in fields.get("SHA256", "").splitlines():
        if line.strip():
            digest, size, name = line.split()
            _check_file(apt_dir, os.path.join(dist, name), digest, size, f"the signed {suite} Release")
            if os.path.basename(name) == "Packages":
                with open(os.path.join(dist, name), encoding="utf-8") as f:
                    for package in control.paragraphs(f.read()):
                        _check_file(apt_dir, os.path.join(apt_dir, package["Filename"]), package["SHA256"],
                                    package["Size"], f"{suite}/{name}")
    return fields


def _check_file(apt_dir, path, digest, size, where):
    shown = os.path.relpath(path, apt_dir)
    if not os.path.isfile(path):
        raise RepositoryError(f"{shown}: missing, yet {where} lists it")
    with open(path, "rb") as f:
        data = f.read()
    if len(data) != int(size) or hashlib.sha256(data).hexdigest() != digest:
        raise RepositoryError(f"{shown}: not the file {where} lists")
