import unittest

from imagebuild.platforms import PLATFORMS


class PlatformsTest(unittest.TestCase):
    def test_labels(self):
        cases = {
            "amd64": ("linux/amd64", "x86_64-linux-gnu", "strip"),
            "arm64": ("linux/arm64/v8", "aarch64-linux-gnu", "aarch64-linux-gnu-strip"),
            "armhf": ("linux/arm/v7", "arm-linux-gnueabihf", "arm-linux-gnueabihf-strip"),
            "armel": ("linux/arm/v6", "arm-linux-gnueabi", "arm-linux-gnueabi-strip"),
            "i386": ("linux/386", "i386-linux-gnu", "i686-linux-gnu-strip"),
            "ppc64el": ("linux/ppc64le", "powerpc64le-linux-gnu", "powerpc64le-linux-gnu-strip"),
            "s390x": ("linux/s390x", "s390x-linux-gnu", "s390x-linux-gnu-strip"),
            "riscv64": ("linux/riscv64", "riscv64-linux-gnu", "riscv64-linux-gnu-strip"),
        }
        self.assertEqual(sorted(PLATFORMS), sorted(cases))
        for arch, (label, triplet, strip) in cases.items():
            with self.subTest(arch):
                p = PLATFORMS[arch]
                self.assertEqual((p.label(), p.triplet, p.strip("x86_64-linux-gnu")), (label, triplet, strip))
                # Every platform but the build machine's is checked under an emulator.
                self.assertEqual(bool(p.qemu), arch != "amd64")

    def test_emulated_as_the_oldest_processor_debian_builds_for(self):
        self.assertEqual(PLATFORMS["armel"].emulator(), ["qemu-arm-static", "-cpu", "arm1176"])
        self.assertEqual(PLATFORMS["armhf"].emulator(), ["qemu-arm-static"])
        self.assertEqual(PLATFORMS["ppc64el"].emulator(), ["qemu-ppc64le-static", "-cpu", "power8"])

    def test_what_the_shell_tools_read(self):
        # The prefix of the cross binutils defaults to the triplet; "-" in
        # the table is an empty field.
        self.assertEqual(PLATFORMS["i386"].shell_fields(),
                         ["i386-linux-gnu", "i686-linux-gnu", "/lib/ld-linux.so.2", "qemu-i386-static", ""])
        self.assertEqual(PLATFORMS["armel"].shell_fields(),
                         ["arm-linux-gnueabi", "arm-linux-gnueabi", "/lib/ld-linux.so.3", "qemu-arm-static", "arm1176"])
        self.assertEqual(PLATFORMS["amd64"].shell_fields(),
                         ["x86_64-linux-gnu", "x86_64-linux-gnu", "/lib64/ld-linux-x86-64.so.2", "", ""])
