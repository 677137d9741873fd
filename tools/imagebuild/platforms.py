"""Debian architectures and the OCI platforms their images are labelled with.

    python3 -m imagebuild.platforms ARCH

prints, one a line, what the shell tools take of ARCH's platform: the
multiarch triplet, the prefix of the cross binutils, the loader's path, the
emulator (empty for none) and its processor (empty for its default); exits
with status 1, printing nothing, for an architecture the table lacks."""

import sys
from dataclasses import dataclass
from pathlib import Path


@dataclass(frozen=True)
class Platform:
    debian: str        # Debian's architecture name (amd64, armhf, ...)
    triplet: str       # multiarch triplet of the libraries' folders
    architecture: str  # OCI/Go architecture
    variant: str       # OCI variant, "" for none
    qemu: str          # user-mode emulator that runs its programs, "" for native
    qemu_cpu: str = ""  # the emulated processor, "" for the emulator's default
    tool_prefix: str = ""  # of the cross binutils, when not the triplet
    loader: str = ""   # the loader's path on the target, as programs name it

    def oci(self):
        """Returns the platform as an image index and a config state it:
        architecture, os, then variant where there is one."""
        fields = {"architecture": self.architecture, "os": "linux"}
        if self.variant:
            fields["variant"] = self.variant
        return fields

    def label(self):
        """Returns the platform as docker's --platform names it."""
        return "/".join(["linux", self.architecture] + ([self.variant] if self.variant else []))

    def shell_fields(self):
        """Returns what the shell tools read of the platform, in the order
        the module's description gives."""
        return [self.triplet, self.tool_prefix or self.triplet, self.loader, self.qemu, self.qemu_cpu]

    def strip(self, native_triplet):
        if self.triplet == native_triplet:
            return "strip"
        return f"{self.tool_prefix or self.triplet}-strip"

    def emulator(self):
        """Returns the emulator's command line up to the program: the
        emulator and, where the architecture is built for an older processor
        than the emulator's default, that processor."""
        return [self.qemu] + (["-cpu", self.qemu_cpu] if self.qemu_cpu else [])


# The table's one home is tools/lib/platforms.tsv, which the cross toolchain
# file reads too; the shell tools read it through this module.
#
# Debian's armhf needs ARMv7 (Thumb-2, VFPv3). Debian's armel is built for
# ARMv5TE, which an ARMv6 processor runs. It is labelled v6, the variant an
# ARMv6 host asks for (containerd reads it from /proc/cpuinfo, and takes the
# "ARMv6-compatible" Pi 1 and Zero, which report architecture 7, for v6):
# runtimes that fall back to older variants (v6 then v5 on such a host; v7,
# v6, v5 on an ARMv7 one, which so prefers the armhf image) and runtimes
# that want the exact variant both find it there, where a v5 label would be
# found by the first kind only.
TABLE = Path(__file__).resolve().parent.parent / "lib" / "platforms.tsv"


def read_table(path=TABLE):
    """Returns the platforms of the table at `path` by Debian architecture,
    in the table's order."""
    platforms = {}
    for line in path.read_text().splitlines():
        if not line or line.startswith("#"):
            continue
        debian, triplet, tools, _, loader, qemu, cpu, oci, variant = [
            "" if field == "-" else field for field in line.split("\t")]
        platforms[debian] = Platform(debian, triplet, oci, variant, qemu, cpu, tools, loader)
    return platforms


PLATFORMS = read_table()


def main(argv):
    if len(argv) != 1 or argv[0] not in PLATFORMS:
        return 1
    print("\n".join(PLATFORMS[argv[0]].shell_fields()))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
