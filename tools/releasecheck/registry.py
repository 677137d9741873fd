"""The check of the image archive against a registry: pushed to a loopback
registry, each platform pulled from it has the manifest digest that the
archive's index lists for it."""

import glob
import hashlib
import json
import os
import tarfile
import tempfile

from .processes import CheckError, free_port, must, server

# The platforms users pull; any other in the archive is checked too.
WANTED = ("linux/arm/v6", "linux/arm/v7", "linux/arm64", "linux/amd64")
INDEX = "application/vnd.oci.image.index.v1+json"


def registry_config(port, storage):
    return (f"version: 0.1\nlog:\n  level: warn\nstorage:\n  filesystem:\n    rootdirectory: {storage}\n"
            f"http:\n  addr: 127.0.0.1:{port}\n")


def label(platform):
    """Returns an OCI platform as os/architecture[/variant]. arm64's v8,
    its only variant, is left out, as pulls name it."""
    variant = platform.get("variant", "")
    if platform.get("architecture") == "arm64" and variant == "v8":
        variant = ""
    return "/".join([platform.get("os", ""), platform.get("architecture", "")] + ([variant] if variant else []))


def platform_manifests(read_blob):
    """Returns (index digest, [(platform dict, manifest digest)]) of an OCI
    layout, from `read_blob(name)` giving "index.json" or a blob's bytes by
    digest. The layout's index.json names one multi-platform index, or
    lists the manifests itself (then the index digest is None). Raises
    CheckError for another shape."""
    top = json.loads(read_blob("index.json"))
    entries = top.get("manifests", [])
    digest = None
    if len(entries) == 1 and entries[0].get("mediaType") == INDEX:
        digest = entries[0]["digest"]
        entries = json.loads(read_blob(digest)).get("manifests", [])
    found = [(e["platform"], e["digest"]) for e in entries if "platform" in e]
    if not found:
        raise CheckError("the archive's index lists no manifest with a platform")
    return digest, found


def plan(found):
    """Returns (the manifests to pull as (label, platform, digest), the
    WANTED labels absent from the archive)."""
    pulls = [(label(p), p, d) for p, d in found]
    present = {name for name, _, _ in pulls}
    return pulls, [w for w in WANTED if w not in present]


def read_archive(path):
    with tarfile.open(path) as archive:
        # Archives made with `tar -C layout .` name their files ./index.json.
        members = {m.name.removeprefix("./"): m for m in archive.getmembers() if m.isfile()}

        def read_blob(name):
            member = name if name == "index.json" else "blobs/" + name.replace(":", "/")
            if member not in members:
                raise CheckError(f"{path}: no {member}")
            return archive.extractfile(members[member]).read()
        return platform_manifests(read_blob)


def override(platform):
    args = ["--override-os", platform.get("os", "linux"), "--override-arch", platform["architecture"]]
    return args + (["--override-variant", platform["variant"]] if platform.get("variant") else [])


def check_archive(archive, work, say, log):
    index_digest, found = read_archive(archive)
    pulls, skipped = plan(found)
    name = os.path.basename(archive)
    version = name.removeprefix("tarnvik-").removesuffix("-oci.tar")
    port = free_port()
    storage = os.path.join(work, "storage")
    os.makedirs(storage)
    config = os.path.join(work, "config.yml")
    with open(config, "w") as f:
        f.write(registry_config(port, storage))
    ok = True
    with server(["docker-registry", "serve", config], port, "docker-registry", log):
        reference = f"docker://127.0.0.1:{port}/tarnvik:{version}"
        # --all: without it skopeo pushes this machine's platform alone.
        must(["skopeo", "copy", "--quiet", "--all", "--dest-tls-verify=false", f"oci-archive:{archive}", reference])
        say(f"skopeo copy --all oci-archive:{name} {reference}: pushed")
        if index_digest:
            raw = must(["skopeo", "inspect", "--raw", "--tls-verify=false", reference]).encode()
            pushed = "sha256:" + hashlib.sha256(raw).hexdigest()
            ok = pushed == index_digest
            say(f"the tag's index: {pushed}, {'the' if ok else 'NOT the'} archive's {index_digest}")
        for shown, platform, digest in pulls:
            into = os.path.join(work, shown.replace("/", "-"))
            must(["skopeo", "copy", "--quiet", "--src-tls-verify=false", *override(platform), reference,
                  f"oci:{into}:pulled"])
            with open(os.path.join(into, "index.json")) as f:
                pulled = json.load(f)["manifests"][0]["digest"]
            same = pulled == digest
            ok = ok and same
            say(f"{shown}: pulled {pulled}, {'equal to' if same else 'NOT'} the archive's {digest}")
    for shown in skipped:
        say(f"{shown}: skipped, not in the archive")
    return ok


def check(dist, say, log):
    """Pushes each image archive of `dist` to a loopback docker-registry
    and compares what each platform pulls with the archive's index;
    reports through `say`. Returns whether every digest was equal; raises
    CheckError when a step cannot run."""
    archives = sorted(glob.glob(os.path.join(dist, "tarnvik-*-oci.tar")))
    if not archives:
        say("no image archive in the release: skipped")
        return True
    ok = True
    for archive in archives:
        with tempfile.TemporaryDirectory(prefix="release-check-registry-") as work:
            ok = check_archive(archive, work, say, log) and ok
    return ok
