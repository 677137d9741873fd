"""The Debian packages an artefact carries, each with its name, version,
checksum and copyright file, read from dpkg's own records: a .deb's control
data and files, a source package's .dsc, or dpkg's database of installed
packages."""

import glob
import hashlib
import io
import os
import posixpath
import subprocess
import tarfile
from dataclasses import dataclass
from urllib.parse import quote

from . import control


class ComponentError(Exception):
    pass


@dataclass(frozen=True)
class Component:
    name: str       # the Debian package's name
    version: str
    arch: str       # Debian architecture; "source" for a source package
    file_name: str  # the .deb or .dsc its record comes from
    sha256: str     # of that file
    source: str     # "name version" of the source it was built from; "" for a source package
    copyright: str  # the text of the package's copyright file

    def purl(self):
        """Returns the package URL that names it."""
        return f"pkg:deb/debian/{quote(self.name, safe='')}@{quote(self.version, safe='')}?arch={self.arch}"


def file_sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def parse_package_list(text):
    """Returns (name, arch, version) for each "name:arch version" line of a
    package list (a bundle's share/doc/debian-packages, the image's
    /usr/share/tarnvik/debian-packages). Raises ComponentError naming a
    line of another shape."""
    entries = []
    for line in text.splitlines():
        fields = line.split()
        if len(fields) != 2 or fields[0].count(":") != 1:
            raise ComponentError(f"not a \"name:arch version\" line: {line!r}")
        name, arch = fields[0].split(":")
        entries.append((name, arch, fields[1]))
    return entries


def deb_file_name(name, version, arch):
    """Returns the file name apt-get download gives a package."""
    return f"{name}_{version.replace(':', '%3a')}_{arch}.deb"


def _source_of(fields):
    """Returns "name version" of the source a .deb's control fields name;
    Source may be "name" or "name (version)", and is left out when equal
    to the package."""
    source, _, version = fields.get("Source", fields["Package"]).partition(" (")
    return f"{source} {version.rstrip(')') or fields['Version']}"


def _doc_entry(data_tar, package):
    """Returns (copyright text or None, name of the package the doc folder
    links to or None) from a .deb's data archive (bytes)."""
    doc = f"usr/share/doc/{package}"
    with tarfile.open(fileobj=io.BytesIO(data_tar)) as tar:
        for member in tar:
            name = posixpath.normpath(member.name).lstrip("/")
            if name == f"{doc}/copyright" and member.isfile():
                return tar.extractfile(member).read().decode("utf-8", "replace"), None
            if name == doc and member.issym():
                return None, posixpath.basename(member.linkname.rstrip("/"))
    return None, None


def _run(*args):
    result = subprocess.run(list(args), capture_output=True)
    if result.returncode != 0:
        raise ComponentError(f"{' '.join(args)} failed: {result.stderr.decode(errors='replace').strip()}")
    return result.stdout


class DebFolder:
    """The .deb files that tools/bundle or tools/image downloaded into one
    folder, read as components."""

    def __init__(self, folder, installed_copyright=None):
        self.folder = folder
        # For a package whose doc folder links to another package that is
        # not in the folder: (package, version) -> copyright text or None.
        self.installed_copyright = installed_copyright or _installed_copyright
        self.read = {}  # path -> Component

    def find(self, name, arch, version):
        """Returns the path of the package's .deb (of `arch` or "all"), or
        raises ComponentError naming the file looked for."""
        for a in (arch, "all"):
            path = os.path.join(self.folder, deb_file_name(name, version, a))
            if os.path.isfile(path):
                return path
        raise ComponentError(f"{os.path.join(self.folder, deb_file_name(name, version, arch))}: missing")

    def component(self, name, arch, version):
        """Returns the package as a component (the same object when asked
        again: the images of several platforms share their arch-independent
        packages). Raises ComponentError naming what is missing."""
        path = self.find(name, arch, version)
        if path not in self.read:
            self.read[path] = self._component(path, arch)
        return self.read[path]

    def _component(self, path, arch):
        fields = control.paragraphs(_run("dpkg-deb", "--field", path).decode())[0]
        text, link = _doc_entry(_run("dpkg-deb", "--fsys-tarfile", path), fields["Package"])
        if text is None and link:
            # A doc folder may link to another package of the same source
            # and version (libgcc-s1's to gcc-12-base's).
            try:
                other = self.find(link, arch, fields["Version"])
                text, _ = _doc_entry(_run("dpkg-deb", "--fsys-tarfile", other), link)
            except ComponentError:
                text = self.installed_copyright(link, fields["Version"])
        if text is None:
            raise ComponentError(f"{path}: no usr/share/doc/{fields['Package']}/copyright"
                                 + (f" (it links to {link}, whose copyright is neither in {self.folder} "
                                    "nor installed here at that version)" if link else ""))
        return Component(fields["Package"], fields["Version"], fields["Architecture"], os.path.basename(path),
                         file_sha256(path), _source_of(fields), text)


def _installed_copyright(package, version):
    result = subprocess.run(["dpkg-query", "-W", "-f", "${Version}\n", package], capture_output=True, text=True)
    path = f"/usr/share/doc/{package}/copyright"
    if result.returncode != 0 or version not in result.stdout.split() or not os.path.isfile(path):
        return None
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def source_component(src_dir, name):
    """Returns the source package `name` that tools/windows unpacked in
    `src_dir` (apt-get source): its .dsc and the copyright file of its
    unpacked tree, the one Debian installs with every package built from it.
    Raises ComponentError when there is not exactly one .dsc, or no tree."""
    dscs = sorted(glob.glob(os.path.join(glob.escape(src_dir), f"{name}_*.dsc")))
    if len(dscs) != 1:
        raise ComponentError(f"{src_dir}: {len(dscs)} {name}_*.dsc files, not one")
    with open(dscs[0], encoding="utf-8") as f:
        fields = control.paragraphs(control.unsigned(f.read()))[0]
    copyright_path = os.path.join(src_dir, f"{name}-{control.upstream_version(fields['Version'])}",
                                  "debian", "copyright")
    if not os.path.isfile(copyright_path):
        raise ComponentError(f"{copyright_path}: missing")
    with open(copyright_path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    return Component(fields["Source"], fields["Version"], "source", os.path.basename(dscs[0]),
                     file_sha256(dscs[0]), "", text)


def dpkg_owners(output):
    """Returns {path: package} from `dpkg -S PATH...` output ("pkg:arch:
    path" lines; of several packages on a line, the first)."""
    owners = {}
    for line in output.splitlines():
        packages, sep, path = line.partition(": ")
        if sep and " " not in packages.replace(", ", ","):
            owners.setdefault(path, packages.split(",")[0].split(":")[0])
    return owners


class InstalledToolchain:
    """The packages of the compiler `compiler` installed here that hold the
    run-time files a static link takes into a program."""

    def __init__(self, compiler):
        self.compiler = compiler

    def components(self, files):
        """Returns the component of each package holding one of `files`
        (names the compiler links, such as "libstdc++.a"), in order, each
        once, its checksum the one apt's package lists give its .deb.
        Raises ComponentError naming a file or package not found."""
        paths = []
        for name in files:
            path = _run(self.compiler, f"-print-file-name={name}").decode().strip()
            if not os.path.isabs(path):
                raise ComponentError(f"{self.compiler} finds no {name}")
            paths.append(os.path.normpath(path))
        # One query each of dpkg and apt: each reads its whole database.
        owners = dpkg_owners(_run("dpkg", "-S", *paths).decode())
        for path in paths:
            if path not in owners:
                raise ComponentError(f"dpkg names no package that holds {path}")
        packages = list(dict.fromkeys(owners[p] for p in paths))
        fmt = ("Package: ${Package}\nVersion: ${Version}\nArchitecture: ${Architecture}\n"
               "Source: ${source:Package} (${source:Version})\n\n")
        by_name = {f["Package"]: f for f in control.paragraphs(_run("dpkg-query", "-W", "-f", fmt, *packages).decode())}
        installed = [by_name[p] for p in packages]
        wanted = [f"{f['Package']}{'' if f['Architecture'] == 'all' else ':' + f['Architecture']}={f['Version']}"
                  for f in installed]
        records = {(r["Package"], r["Version"], r["Architecture"]): r
                   for r in control.paragraphs(_run("apt-cache", "show", *wanted).decode())}
        found = []
        for fields in installed:
            record = records.get((fields["Package"], fields["Version"], fields["Architecture"]), {})
            if "SHA256" not in record or "Filename" not in record:
                raise ComponentError(f"apt knows no checksum of {fields['Package']} {fields['Version']}")
            with open(f"/usr/share/doc/{fields['Package']}/copyright", encoding="utf-8", errors="replace") as f:
                text = f.read()
            found.append(Component(fields["Package"], fields["Version"], fields["Architecture"],
                                   posixpath.basename(record["Filename"]), record["SHA256"], _source_of(fields), text))
        return found
