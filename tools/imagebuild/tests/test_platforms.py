import unittest

from imagebuild.platforms import PLATFORMS


class PlatformsTest(unittest.TestCase):
    def test_labels(self):
        cases = {
            "amd64": ("linux/amd64", "x86_64-linux-gnu", "strip"),
            "arm64": ("linux/arm64/v8", "aarch64-linux-gnu", "aarch64-linux-gnu-strip"),
            "armhf": ("linux/arm/v7", "arm-linux-gnueabihf", "arm-linux-gnueabihf-strip"),
            "armel": ("linux/arm/v6", "arm-linux-gnueabi", "arm-linux-gnueabi-strip"),
            "i386": ("linux/386", "i386-linux-gnu", "i386-linux-gnu-strip"),
            "ppc64el": ("linux/ppc64le", "powerpc64le-linux-gnu", "powerpc64le-linux-gnu-strip"),
            "s390x": ("linux/s390x", "s390x-linux-gnu", "s390x-linux-gnu-strip"),
        }
        self.assertEqual(sorted(PLATFORMS), sorted(cases))
        for arch, (label, triplet, strip) in cases.items():
            with self.subTest(arch):
                p = PLATFORMS[arch]
                self.assertEqual((p.label(), p.triplet, p.strip("x86_64-linux-gnu")), (label, triplet, strip))
                # Every platform but the build machine's is checked under an emulator.
                self.assertEqual(bool(p.qemu), arch != "amd64")

    def test_armel_is_emulated_as_an_armv6_processor(self):
        self.assertEqual(PLATFORMS["armel"].qemu_cpu, "arm1176")
        self.assertEqual(PLATFORMS["armhf"].qemu_cpu, "")
