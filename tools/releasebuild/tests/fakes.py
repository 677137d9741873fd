"""Small stand-ins for the artefacts and records a release is made from."""

import io
import json
import os
import subprocess
import tarfile
import tempfile

from imagebuild import layers, oci
from imagebuild.platforms import PLATFORMS
from releasebuild.components import Component, deb_file_name

EPOCH = 1765900000
DEP5 = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n\n"


def dep5(licence, text="The licence's text.\n"):
    body = "".join(f" {line}\n" if line else " .\n" for line in text.splitlines())
    return f"{DEP5}Files: *\nCopyright: someone\nLicense: {licence}\n\nLicense: {licence}\n{body}"


def make_deb(folder, name, version, arch, files=None, links=None, source=None):
    """Builds the .deb `name` in `folder` with dpkg-deb; returns its path.
    `files`: {path: text}, `links`: {path: target}."""
    with tempfile.TemporaryDirectory() as root:
        os.makedirs(os.path.join(root, "DEBIAN"))
        with open(os.path.join(root, "DEBIAN", "control"), "w") as f:
            f.write(f"Package: {name}\nVersion: {version}\nArchitecture: {arch}\n"
                    + (f"Source: {source}\n" if source else "")
                    + "Maintainer: Someone <someone@example.org>\nDescription: a stand-in\n")
        for path, text in (files or {}).items():
            os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
            with open(os.path.join(root, path), "w") as f:
                f.write(text)
        for path, target in (links or {}).items():
            os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
            os.symlink(target, os.path.join(root, path))
        os.makedirs(folder, exist_ok=True)
        out = os.path.join(folder, deb_file_name(name, version, arch))
        subprocess.run(["dpkg-deb", "--root-owner-group", "-Zgzip", "-b", root, out], check=True,
                       stdout=subprocess.DEVNULL)
        return out


def make_library_debs(debs, arch):
    """The packages of a bundle or an image: a library whose copyright is
    in Debian's format, one whose file is not, one whose doc folder links to
    another package, and an arch-independent one. Returns their list."""
    make_deb(debs, "libz1", "1:1.2.13-1", arch, {"usr/share/doc/libz1/copyright": dep5("Zlib")}, source="zlib")
    make_deb(debs, "libc6", "2.36-9", arch, {"usr/share/doc/libc6/copyright": "The GNU C Library, LGPL.\n"},
             source="glibc")
    make_deb(debs, "gcc-12-base", "12.2.0-14", arch,
             {"usr/share/doc/gcc-12-base/copyright": "GCC's run-time library, with its exception.\n"}, source="gcc-12")
    make_deb(debs, "libgcc-s1", "12.2.0-14", arch, links={"usr/share/doc/libgcc-s1": "gcc-12-base"}, source="gcc-12")
    if not os.path.exists(os.path.join(debs, deb_file_name("ca-certificates", "20230311", "all"))):
        make_deb(debs, "ca-certificates", "20230311", "all",
                 {"usr/share/doc/ca-certificates/copyright": dep5("GPL-2+ or MPL-2.0")})
    return "".join(f"{p}:{arch} {v}\n" for p, v in [("ca-certificates", "20230311"), ("libc6", "2.36-9"),
                                                      ("libgcc-s1", "12.2.0-14"), ("libz1", "1:1.2.13-1")])


def _add(tar, name, data):
    info = tarfile.TarInfo(name)
    info.size = len(data)
    info.mtime = EPOCH
    tar.addfile(info, io.BytesIO(data))


def make_bundle(folder, version, arch):
    """A bundle with its package list, and its packages in folder/debs."""
    listing = make_library_debs(os.path.join(folder, "debs"), arch)
    top = f"tarnvik-{version}-linux-{arch}"
    path = os.path.join(folder, f"{top}.tar.gz")
    with tarfile.open(path, "w:gz") as tar:
        _add(tar, f"{top}/libexec/tarnvik", b"\x7fELF program")
        _add(tar, f"{top}/share/doc/debian-packages", listing.encode())
    return path


def make_image(folder, version, arches, listed=True):
    """An OCI archive of one image per architecture, each with its package
    list in the base layer unless not `listed`, and their packages in
    folder/debs."""
    layout = os.path.join(folder, "layout")
    os.makedirs(os.path.join(layout, "blobs", "sha256"))

    def blob(data):
        digest = layers.sha256(data)
        with open(os.path.join(layout, "blobs", "sha256", digest[7:]), "wb") as f:
            f.write(data)
        return digest, len(data)

    entries = []
    for arch in arches:
        base = os.path.join(folder, f"base-{arch}")
        os.makedirs(os.path.join(base, "usr/share/tarnvik"))
        if listed:
            with open(os.path.join(base, "usr/share/tarnvik/debian-packages"), "w") as f:
                f.write(make_library_debs(os.path.join(folder, "debs"), arch))
        layer = layers.Layer(base, EPOCH)
        blob(layer.data)
        config = blob(oci.config(PLATFORMS[arch], "2026-01-01T00:00:00Z", version, "r", "s", [layer.diff_id]))
        entries.append((*blob(oci.manifest(*config, [(layer.digest, layer.size)])), PLATFORMS[arch]))
    index = blob(oci.index(entries))
    with open(os.path.join(layout, "index.json"), "wb") as f:
        f.write(oci.layout_index(*index, f"tarnvik:{version}"))
    path = os.path.join(folder, f"tarnvik-{version}-oci.tar")
    with open(path, "wb") as f:
        layers.write_tar(f, layout, ["index.json", "blobs"], EPOCH)
    return path


def make_windows_deps(deps):
    """The sources tools/windows unpacks: a signed .dsc and the unpacked
    tree's debian/copyright for curl and utf8proc."""
    for source, version, upstream, licence in [("curl", "7.88.1-10+deb12u15", "7.88.1", "curl"),
                                               ("utf8proc", "2.8.0-1", "2.8.0", "Expat")]:
        src = os.path.join(deps, "src")
        os.makedirs(os.path.join(src, f"{source}-{upstream}", "debian"))
        with open(os.path.join(src, f"{source}_{version}.dsc"), "w") as f:
            f.write("-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA512\n\n"
                    f"Format: 3.0 (quilt)\nSource: {source}\nVersion: {version}\n"
                    "-----BEGIN PGP SIGNATURE-----\n\nabc=\n-----END PGP SIGNATURE-----\n")
        with open(os.path.join(src, f"{source}-{upstream}", "debian", "copyright"), "w") as f:
            f.write(dep5(licence))


class FakeToolchain:
    """The installed compiler's packages, as InstalledToolchain returns them."""

    def __init__(self):
        self.asked = []

    def components(self, files):
        self.asked.append(list(files))
        return [Component("mingw-w64-x86-64-dev", "10.0.0-3", "all", "mingw-w64-x86-64-dev_10.0.0-3_all.deb",
                          "ab" * 32, "mingw-w64 10.0.0-3", dep5("ZPL-2.1"))]


def spdx_problems(doc):
    """Returns what an SPDX 2.3 JSON document lacks: the fields SPDX 2.3
    requires of a document and of each package, and a definition for each
    SPDX id and licence reference it uses."""
    problems = []
    for key in ("spdxVersion", "dataLicense", "SPDXID", "name", "documentNamespace", "creationInfo"):
        if not doc.get(key):
            problems.append(f"no {key}")
    if doc.get("spdxVersion") != "SPDX-2.3" or doc.get("dataLicense") != "CC0-1.0" \
            or doc.get("SPDXID") != "SPDXRef-DOCUMENT":
        problems.append("not an SPDX-2.3 document under CC0-1.0")
    creation = doc.get("creationInfo", {})
    if not creation.get("creators") or not creation.get("created", "").endswith("Z"):
        problems.append("creationInfo without creators or a UTC time")
    ids = {"SPDXRef-DOCUMENT"}
    refs = {e["licenseId"] for e in doc.get("hasExtractedLicensingInfos", []) if e.get("extractedText")}
    for package in doc.get("packages", []):
        for key in ("SPDXID", "name", "downloadLocation"):
            if not package.get(key):
                problems.append(f"a package without {key}: {json.dumps(package)[:80]}")
        if package.get("SPDXID") in ids:
            problems.append(f"{package.get('SPDXID')} twice")
        ids.add(package.get("SPDXID"))
        if package.get("filesAnalyzed", True) and "packageVerificationCode" not in package:
            problems.append(f"{package['name']}: files analysed without a verification code")
        for checksum in package.get("checksums", []):
            if checksum["algorithm"] != "SHA256" or len(checksum["checksumValue"]) != 64:
                problems.append(f"{package['name']}: checksum {checksum}")
        for word in package.get("licenseDeclared", "").replace("(", " ").replace(")", " ").split():
            if word.startswith("LicenseRef-") and word not in refs:
                problems.append(f"{package['name']}: {word} has no extracted text")
    for relation in doc.get("relationships", []):
        for end in ("spdxElementId", "relatedSpdxElement"):
            if relation[end] not in ids:
                problems.append(f"a relationship names {relation[end]}")
    return problems
