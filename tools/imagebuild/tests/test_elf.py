import os
import shutil
import struct
import subprocess
import sys
import unittest

from imagebuild import elf


def make_elf(wide, order, interpreter=None, needed=(), strtab_loaded=True):
    """Returns a minimal ELF image: program headers for the loader, one
    loadable segment holding the string table, and the dynamic section."""
    e = "<" if order == "little" else ">"
    ehsize, phentsize = (64, 56) if wide else (52, 32)
    strings = b"\0"
    offsets = []
    for name in needed:
        offsets.append(len(strings))
        strings += name.encode() + b"\0"
    interp = (interpreter.encode() + b"\0") if interpreter else b""
    headers = [h for h in ["interp" if interp else None, "load", "dynamic"] if h]
    at = ehsize + phentsize * len(headers)
    interp_at, at = at, at + len(interp)
    strtab_at, at = at, at + len(strings)
    dyn_fmt = e + ("qQ" if wide else "iI")
    entries = [(elf.DT_NEEDED, o) for o in offsets] + [(elf.DT_STRTAB, 0x1000 + strtab_at), (elf.DT_NULL, 0)]
    dynamic = b"".join(struct.pack(dyn_fmt, *entry) for entry in entries)
    dynamic_at = at
    vaddr = 0x1000 if strtab_loaded else 0x900000

    def ph(p_type, offset, filesz, p_vaddr):
        if wide:
            return struct.pack(e + "IIQQQQQQ", p_type, 4, offset, p_vaddr, p_vaddr, filesz, filesz, 8)
        return struct.pack(e + "IIIIIIII", p_type, offset, p_vaddr, p_vaddr, filesz, filesz, 4, 4)

    phs = {"interp": ph(elf.PT_INTERP, interp_at, len(interp), 0x1000 + interp_at),
           "load": ph(elf.PT_LOAD, 0, dynamic_at + len(dynamic), vaddr),
           "dynamic": ph(elf.PT_DYNAMIC, dynamic_at, len(dynamic), 0x1000 + dynamic_at)}
    ident = b"\x7fELF" + bytes([2 if wide else 1, 1 if order == "little" else 2, 1]) + bytes(9)
    if wide:
        header = ident + struct.pack(e + "HHIQQQIHHHHHH", 3, 62, 1, 0, ehsize, 0, 0, ehsize, phentsize,
                                     len(headers), 0, 0, 0)
    else:
        header = ident + struct.pack(e + "HHIIIIIHHHHHH", 3, 40, 1, 0, ehsize, 0, 0, ehsize, phentsize,
                                     len(headers), 0, 0, 0)
    return header + b"".join(phs[h] for h in headers) + interp + strings + dynamic


class ParseTest(unittest.TestCase):
    def test_loader_and_needed_in_every_class_and_byte_order(self):
        for wide in (True, False):
            for order in ("little", "big"):
                with self.subTest(wide=wide, order=order):
                    data = make_elf(wide, order, "/lib/ld-test.so.1", ["libc.so.6", "libz.so.1"])
                    self.assertEqual(elf.parse(data), ("/lib/ld-test.so.1", ["libc.so.6", "libz.so.1"]))

    def test_library_without_loader_and_file_without_needs(self):
        self.assertEqual(elf.parse(make_elf(True, "little", None, ["libc.so.6"])), (None, ["libc.so.6"]))
        self.assertEqual(elf.parse(make_elf(False, "big", "/lib/ld.so.1", [])), ("/lib/ld.so.1", []))

    def test_broken_files_raise(self):
        good = make_elf(True, "little", "/lib/ld.so", ["libc.so.6"])
        cases = {
            "not ELF": b"#!/bin/sh\necho hi\n",
            "empty": b"",
            "unknown class": good[:4] + b"\x03" + good[5:],
            "truncated headers": good[:70],
            "truncated segments": good[:-20],
            "string table outside loaded segments": make_elf(True, "little", None, ["libc.so.6"],
                                                             strtab_loaded=False),
        }
        for name, data in cases.items():
            with self.subTest(name):
                with self.assertRaises(elf.ElfError):
                    elf.parse(data)

    def test_read_names_the_file(self):
        with self.assertRaisesRegex(elf.ElfError, "^" + __file__ + ": not an ELF file"):
            elf.read(__file__)


@unittest.skipUnless(shutil.which("readelf"), "readelf is not installed")
class AgreesWithReadelfTest(unittest.TestCase):
    """The parser against binutils on real files of this machine: a program
    and a shared library."""

    def readelf(self, path):
        dynamic = subprocess.run(["readelf", "-d", path], capture_output=True, text=True).stdout
        needed = [line.rsplit("[", 1)[1].rstrip("]") for line in dynamic.splitlines() if "(NEEDED)" in line]
        headers = subprocess.run(["readelf", "-l", path], capture_output=True, text=True).stdout
        marker = "Requesting program interpreter: "
        interp = [line.split(marker)[1].rstrip("]") for line in headers.splitlines() if marker in line]
        return (interp[0] if interp else None), needed

    def test_same_loader_and_libraries(self):
        program = os.path.realpath(sys.executable)
        libc = subprocess.run(["python3", "-c", "import ctypes.util; print(ctypes.util.find_library('c'))"],
                              capture_output=True, text=True).stdout.strip()
        files = [program, os.path.realpath(shutil.which("tar"))]
        for d in ("/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu", "/lib64", "/usr/lib"):
            if libc and os.path.exists(os.path.join(d, libc)):
                files.append(os.path.realpath(os.path.join(d, libc)))
                break
        # Another architecture's library where one is installed (tools/cross
        # installs arm64's and armhf's).
        for triplet in ("aarch64-linux-gnu", "arm-linux-gnueabihf"):
            path = f"/usr/lib/{triplet}/libcurl.so.4"
            if os.path.exists(path):
                files.append(os.path.realpath(path))
        for path in files:
            with self.subTest(path):
                want = self.readelf(path)
                self.assertTrue(want[1], "readelf lists no library")
                self.assertEqual(elf.read(path), want)
