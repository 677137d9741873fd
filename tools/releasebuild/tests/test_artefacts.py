import os
import tarfile
import tempfile
import unittest

from releasebuild.artefacts import ArtefactError, bundle_package_list, image_package_lists

from .fakes import make_image


class PackageListsTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def path(self, name):
        return os.path.join(self.dir.name, name)

    def test_each_image_in_the_index_order(self):
        lists = image_package_lists(make_image(self.path("a"), "0.1.0", ["arm64", "amd64"]))
        self.assertEqual([label for label, _ in lists], ["linux/arm64/v8", "linux/amd64"])
        self.assertIn("libc6:arm64 2.36-9\n", lists[0][1])

    def test_artefacts_without_a_list(self):
        with tarfile.open(self.path("bundle.tar.gz"), "w:gz") as tar:
            tar.add(__file__, "top/share/doc/other")
        with open(self.path("broken.tar"), "wb") as f:
            f.write(b"not a tar archive")
        cases = [
            (lambda: image_package_lists(make_image(self.path("b"), "0.1.0", ["amd64"], listed=False)),
             "tarnvik-0.1.0-oci.tar: the linux/amd64 image has no /usr/share/tarnvik/debian-packages"),
            (lambda: image_package_lists(self.path("broken.tar")), "broken.tar: "),
            (lambda: bundle_package_list(self.path("bundle.tar.gz")), "bundle.tar.gz: no share/doc/debian-packages"),
            (lambda: bundle_package_list(self.path("broken.tar")), "broken.tar: "),
        ]
        for read, message in cases:
            with self.subTest(message), self.assertRaisesRegex(ArtefactError, message):
                read()
