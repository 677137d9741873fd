"""The APT repository of the release's .deb files.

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

from . import control
from .signing import SigningError, verify

SUITE = "bookworm"  # the packages are built for Debian 12 and its libraries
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
    (architecture -> path): the pool, each architecture's Packages and
    Packages.gz, dists/SUITE/Release with its signatures InRelease and
    Release.gpg, and the public key as KEYRING."""
    pool = os.path.join(apt_dir, "pool", COMPONENT, "t", "tarnvik")
    os.makedirs(pool)
    for path in debs.values():
        shutil.copyfile(path, os.path.join(pool, os.path.basename(path)))
    dist = os.path.join(apt_dir, "dists", SUITE)
    arches = sorted(debs)
    for arch in arches:
        folder = os.path.join(dist, COMPONENT, f"binary-{arch}")
        os.makedirs(folder)
        packages = _ftparchive(["--arch", arch, "packages", "pool"], apt_dir)
        with open(os.path.join(folder, "Packages"), "wb") as f:
            f.write(packages)
        with open(os.path.join(folder, "Packages.gz"), "wb") as f:
            f.write(gzip.compress(packages, 9, mtime=0))
    fields = {"Origin": "tarnvik", "Label": "tarnvik", "Suite": SUITE, "Codename": SUITE,
              "Architectures": " ".join(arches), "Components": COMPONENT, "Date": release_date(epoch),
              "Description": f"tarnvik {version} for Debian 12"}
    options = [arg for name, value in fields.items() for arg in ("-o", f"APT::FTPArchive::Release::{name}={value}")]
    release = _ftparchive([*options, "release", "."], dist)
    with open(os.path.join(dist, "Release"), "wb") as f:
        f.write(release)
    signer.sign(os.path.join(dist, "Release"), os.path.join(dist, "InRelease"), clear=True)
    signer.sign(os.path.join(dist, "Release"), os.path.join(dist, "Release.gpg"))
    signer.export(os.path.join(apt_dir, KEYRING))


def check(apt_dir):
    """Reads the repository as apt would with its KEYRING as signed-by:
    InRelease and Release.gpg must be good signatures by it, and every
    index file and every package must have the size and SHA256 that the
    signed Release and the Packages files give.
    Returns the Release fields. Raises RepositoryError naming what fails."""
    dist = os.path.join(apt_dir, "dists", SUITE)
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
    for line in fields.get("SHA256", "").splitlines():
        if line.strip():
            digest, size, name = line.split()
            _check_file(apt_dir, os.path.join(dist, name), digest, size, "the signed Release")
            if os.path.basename(name) == "Packages":
                with open(os.path.join(dist, name), encoding="utf-8") as f:
                    for package in control.paragraphs(f.read()):
                        _check_file(apt_dir, os.path.join(apt_dir, package["Filename"]), package["SHA256"],
                                    package["Size"], name)
    return fields


def _check_file(apt_dir, path, digest, size, where):
    shown = os.path.relpath(path, apt_dir)
    if not os.path.isfile(path):
        raise RepositoryError(f"{shown}: missing, yet {where} lists it")
    with open(path, "rb") as f:
        data = f.read()
    if len(data) != int(size) or hashlib.sha256(data).hexdigest() != digest:
        raise RepositoryError(f"{shown}: not the file {where} lists")
