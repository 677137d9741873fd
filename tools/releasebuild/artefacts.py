"""Reading the package lists that the bundles and the image carry."""

import io
import json
import posixpath
import re
import tarfile


class ArtefactError(Exception):
    pass


def _members(tar):
    """Returns the archive's regular files by their name without "./"."""
    return {posixpath.normpath(m.name).lstrip("/"): m for m in tar.getmembers() if m.isfile()}


def bundle_package_list(path):
    """Returns the text of TOP/share/doc/debian-packages in the bundle
    `path` (a .tar.gz). Raises ArtefactError when it has none."""
    try:
        with tarfile.open(path, "r:gz") as tar:
            for name, member in _members(tar).items():
                if re.fullmatch(r"[^/]+/share/doc/debian-packages", name):
                    return tar.extractfile(member).read().decode()
    except (OSError, tarfile.TarError) as e:
        raise ArtefactError(f"{path}: {e}") from e
    raise ArtefactError(f"{path}: no share/doc/debian-packages")


def image_package_lists(path):
    """Returns (platform, text) of /usr/share/tarnvik/debian-packages for
    each image of the OCI archive `path`, in the index's order, the platform
    as "os/architecture[/variant]". Raises ArtefactError when the archive
    cannot be read or an image has no such file."""
    try:
        with tarfile.open(path) as tar:
            members = _members(tar)

            def blob(digest):
                name = "blobs/sha256/" + digest.removeprefix("sha256:")
                if name not in members:
                    raise ArtefactError(f"{path}: no blob {digest}")
                return tar.extractfile(members[name]).read()

            if "index.json" not in members:
                raise ArtefactError(f"{path}: no index.json")
            lists = []
            for top in json.loads(tar.extractfile(members["index.json"]).read())["manifests"]:
                document = json.loads(blob(top["digest"]))
                for entry in document.get("manifests", [top]):
                    platform = entry.get("platform", {})
                    label = "/".join(platform.get(k, "") for k in ("os", "architecture", "variant")).rstrip("/")
                    lists.append((label, _layers_list(blob, json.loads(blob(entry["digest"])), path, label)))
            return lists
    except (OSError, tarfile.TarError, KeyError, ValueError) as e:
        raise ArtefactError(f"{path}: {e}") from e


def _layers_list(blob, manifest, path, label):
    """Returns the package list of the image `manifest`: the file in the
    last layer that holds it, as the layers are stacked."""
    found = None
    for layer in manifest["layers"]:
        with tarfile.open(fileobj=io.BytesIO(blob(layer["digest"])), mode="r:*") as tar:
            member = _members(tar).get("usr/share/tarnvik/debian-packages")
            if member is not None:
                found = tar.extractfile(member).read().decode()
    if found is None:
        raise ArtefactError(f"{path}: the {label} image has no /usr/share/tarnvik/debian-packages")
    return found
