"""Debian architectures and the OCI platforms their images are labelled with."""

from dataclasses import dataclass


@dataclass(frozen=True)
class Platform:
    debian: str        # Debian's architecture name (amd64, armhf, ...)
    triplet: str       # multiarch triplet of the libraries' folders
    architecture: str  # OCI/Go architecture
    variant: str       # OCI variant, "" for none
    qemu: str          # user-mode emulator that runs its programs, "" for native
    qemu_cpu: str = ""  # the emulated processor, "" for the emulator's default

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

    def strip(self, native_triplet):
        return "strip" if self.triplet == native_triplet else f"{self.triplet}-strip"


# Debian's armhf needs ARMv7 (Thumb-2, VFPv3). Debian's armel is built for
# ARMv5TE, which an ARMv6 processor runs: it is labelled v6 because an ARMv6
# host's default pull asks for v6 first, then falls back to v5, while a v5
# label would never be chosen over a v6 image; the emulator checks it as
# the Pi 1 / Zero's processor runs it.
PLATFORMS = {p.debian: p for p in [
    Platform("amd64", "x86_64-linux-gnu", "amd64", "", ""),
    Platform("arm64", "aarch64-linux-gnu", "arm64", "v8", "qemu-aarch64-static"),
    Platform("armhf", "arm-linux-gnueabihf", "arm", "v7", "qemu-arm-static"),
    Platform("armel", "arm-linux-gnueabi", "arm", "v6", "qemu-arm-static", "arm1176"),
    Platform("i386", "i386-linux-gnu", "386", "", "qemu-i386-static"),
    Platform("ppc64el", "powerpc64le-linux-gnu", "ppc64le", "", "qemu-ppc64le-static"),
    Platform("s390x", "s390x-linux-gnu", "s390x", "", "qemu-s390x-static"),
]}
