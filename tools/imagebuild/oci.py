"""The image's JSON documents, written compactly with keys in a fixed order
so that equal inputs give equal bytes (and so equal digests)."""

import json
import re

MANIFEST = "application/vnd.oci.image.manifest.v1+json"
INDEX = "application/vnd.oci.image.index.v1+json"
CONFIG = "application/vnd.oci.image.config.v1+json"
LAYER = "application/vnd.oci.image.layer.v1.tar+gzip"
DESCRIPTION = "Keeps DNS records at Cloudflare pointed at this machine's public address"
OCI_LAYOUT = b'{"imageLayoutVersion":"1.0.0"}\n'


def dump(value):
    """Returns `value` as one line of JSON and a line feed, characters
    outside ASCII as they are."""
    return (json.dumps(value, separators=(",", ":"), ensure_ascii=False) + "\n").encode()


def without_userinfo(url):
    """Returns the repository address `url` without a user name or password,
    which a clone's remote URL may carry and a public label must not: from
    the authority of a URL (https://user:password@host/x gives
    https://host/x), and the user of git's scp-like form (user@host:path
    gives host:path, the same place for git). Anything else, a local path
    included, is returned as it is."""
    match = re.fullmatch(r"([A-Za-z][A-Za-z0-9+.-]*://)[^/?#]*@(.*)", url, re.S)
    if match:
        return match.group(1) + match.group(2)
    match = re.fullmatch(r"[^/:]*@([^/:]+:.*)", url, re.S)
    if "://" not in url and match:
        return match.group(1)
    return url


def config(platform, created, version, revision, source, diff_ids):
    return dump({
        "created": created, **platform.oci(),
        "config": {
            "User": "65532:65532",
            "Env": ["PATH=/usr/bin"],
            "Entrypoint": ["/usr/bin/tarnvik-entrypoint"],
            "WorkingDir": "/",
            "Labels": {
                "org.opencontainers.image.title": "tarnvik",
                "org.opencontainers.image.description": DESCRIPTION,
                "org.opencontainers.image.version": version,
                "org.opencontainers.image.revision": revision,
                "org.opencontainers.image.source": source,
                "org.opencontainers.image.created": created,
            },
        },
        "rootfs": {"type": "layers", "diff_ids": list(diff_ids)},
        "history": [
            {"created": created, "created_by": "tools/image: Debian libraries, CA bundle, user 65532"},
            {"created": created, "created_by": "tools/image: tarnvik and its entrypoint"},
        ],
    })


def manifest(config_digest, config_size, layers):
    """`layers`: (digest, size) pairs, the base first."""
    return dump({
        "schemaVersion": 2, "mediaType": MANIFEST,
        "config": {"mediaType": CONFIG, "digest": config_digest, "size": config_size},
        "layers": [{"mediaType": LAYER, "digest": d, "size": s} for d, s in layers],
    })


def index(entries):
    """`entries`: (manifest digest, size, Platform) per image."""
    return dump({
        "schemaVersion": 2, "mediaType": INDEX,
        "manifests": [{"mediaType": MANIFEST, "digest": d, "size": s, "platform": p.oci()}
                      for d, s, p in entries],
    })


def layout_index(index_digest, index_size, name):
    """The layout's index.json: the one multi-platform index, named as
    containerd and podman read it."""
    return dump({
        "schemaVersion": 2, "mediaType": INDEX,
        "manifests": [{"mediaType": INDEX, "digest": index_digest, "size": index_size,
                       "annotations": {"io.containerd.image.name": "docker.io/library/" + name,
                                       "org.opencontainers.image.ref.name": name}}],
    })


def docker_manifest(entries):
    """manifest.json for `docker load` with the classic image store, which
    knows one tag per platform. `entries`: (config digest, tag, [layer
    digests]) per image."""
    def path(digest):
        return "blobs/sha256/" + digest.removeprefix("sha256:")
    return dump([{"Config": path(c), "RepoTags": [tag], "Layers": [path(d) for d in layers]}
                 for c, tag, layers in entries])
