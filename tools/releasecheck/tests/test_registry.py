import io
import json
import os
import tarfile
import tempfile
import unittest

from releasecheck import registry
from releasecheck.processes import CheckError

MANIFEST = "application/vnd.oci.image.manifest.v1+json"
AMD64 = {"architecture": "amd64", "os": "linux"}
ARM64 = {"architecture": "arm64", "os": "linux", "variant": "v8"}
ARMV6 = {"architecture": "arm", "os": "linux", "variant": "v6"}
S390X = {"architecture": "s390x", "os": "linux"}


def layout(top, blobs=None):
    files = {"index.json": json.dumps(top).encode(), **{d: json.dumps(b).encode() for d, b in (blobs or {}).items()}}
    return lambda name: files[name]


class PlatformsTest(unittest.TestCase):
    def test_manifests_of_a_nested_index_or_of_the_layout_itself(self):
        entries = [{"mediaType": MANIFEST, "digest": "sha256:a", "platform": AMD64},
                   {"mediaType": MANIFEST, "digest": "sha256:b", "platform": ARM64}]
        nested = layout({"manifests": [{"mediaType": registry.INDEX, "digest": "sha256:i"}]},
                        {"sha256:i": {"manifests": entries}})
        flat = layout({"manifests": entries})
        want = [(AMD64, "sha256:a"), (ARM64, "sha256:b")]
        self.assertEqual(registry.platform_manifests(nested), ("sha256:i", want))
        self.assertEqual(registry.platform_manifests(flat), (None, want))
        with self.assertRaises(CheckError):
            registry.platform_manifests(layout({"manifests": [{"mediaType": MANIFEST, "digest": "sha256:a"}]}))

    def test_labels_and_what_is_skipped(self):
        cases = [(AMD64, "linux/amd64"), (ARM64, "linux/arm64"), (ARMV6, "linux/arm/v6"),
                 ({"architecture": "arm", "os": "linux", "variant": "v7"}, "linux/arm/v7"), (S390X, "linux/s390x")]
        for platform, want in cases:
            with self.subTest(want):
                self.assertEqual(registry.label(platform), want)
        pulls, skipped = registry.plan([(AMD64, "sha256:a"), (ARMV6, "sha256:c"), (S390X, "sha256:d")])
        self.assertEqual([(name, digest) for name, _, digest in pulls],
                         [("linux/amd64", "sha256:a"), ("linux/arm/v6", "sha256:c"), ("linux/s390x", "sha256:d")])
        self.assertEqual(skipped, ["linux/arm/v7", "linux/arm64"])

    def test_override_names_the_variant_only_where_there_is_one(self):
        self.assertEqual(registry.override(AMD64), ["--override-os", "linux", "--override-arch", "amd64"])
        self.assertEqual(registry.override(ARMV6), ["--override-os", "linux", "--override-arch", "arm",
                                                    "--override-variant", "v6"])

    def test_config_listens_on_loopback(self):
        self.assertIn("http:\n  addr: 127.0.0.1:5000\n", registry.registry_config(5000, "/tmp/s"))
        self.assertIn("rootdirectory: /tmp/s\n", registry.registry_config(5000, "/tmp/s"))


class ArchiveTest(unittest.TestCase):
    def test_members_named_with_or_without_a_leading_dot(self):
        index = {"manifests": [{"mediaType": MANIFEST, "digest": "sha256:a", "platform": AMD64}]}
        top = {"manifests": [{"mediaType": registry.INDEX, "digest": "sha256:i"}]}
        for prefix in ("", "./"):
            with self.subTest(prefix=prefix), tempfile.TemporaryDirectory() as folder:
                path = os.path.join(folder, "tarnvik-1-oci.tar")
                with tarfile.open(path, "w") as archive:
                    for name, value in ((f"{prefix}index.json", top), (f"{prefix}blobs/sha256/i", index)):
                        data = json.dumps(value).encode()
                        info = tarfile.TarInfo(name)
                        info.size = len(data)
                        archive.addfile(info, io.BytesIO(data))
                self.assertEqual(registry.read_archive(path), ("sha256:i", [(AMD64, "sha256:a")]))
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "empty.tar")
            tarfile.open(path, "w").close()
            with self.assertRaises(CheckError) as raised:
                registry.read_archive(path)
            self.assertEqual(str(raised.exception), f"{path}: no index.json")
