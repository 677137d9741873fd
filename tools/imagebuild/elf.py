"""Reads the loader and the libraries an ELF program or library names.

The file is parsed here rather than through readelf's text: the program
headers give the loader (PT_INTERP) and the dynamic section (PT_DYNAMIC),
whose DT_NEEDED entries index its string table. This works the same for
every architecture's files, 32 or 64 bits, either byte order, needs no
binutils for the target and no parsing of a report meant for people, and it
can be tested on bytes built in the test.
"""

import struct

PT_LOAD = 1
PT_DYNAMIC = 2
PT_INTERP = 3
DT_NULL = 0
DT_NEEDED = 1
DT_STRTAB = 5


class ElfError(Exception):
    """An ELF file that cannot be read; the message names what is wrong."""


def _segments(data, order, wide):
    """Yields (type, offset, vaddr, filesz) of every program header."""
    if wide:
        phoff, = struct.unpack_from(order + "Q", data, 0x20)
        phentsize, phnum = struct.unpack_from(order + "HH", data, 0x36)
        fmt = order + "IIQQQQ"  # type, flags, offset, vaddr, paddr, filesz
        for i in range(phnum):
            p_type, _, offset, vaddr, _, filesz = struct.unpack_from(fmt, data, phoff + i * phentsize)
            yield p_type, offset, vaddr, filesz
    else:
        phoff, = struct.unpack_from(order + "I", data, 0x1C)
        phentsize, phnum = struct.unpack_from(order + "HH", data, 0x2A)
        fmt = order + "IIIII"  # type, offset, vaddr, paddr, filesz
        for i in range(phnum):
            p_type, offset, vaddr, _, filesz = struct.unpack_from(fmt, data, phoff + i * phentsize)
            yield p_type, offset, vaddr, filesz


def _string(data, offset):
    end = data.find(b"\0", offset)
    if offset >= len(data) or end < 0:
        raise ElfError(f"string at {offset} outside the file")
    return data[offset:end].decode("utf-8", "surrogateescape")


def parse(data):
    """Returns (interpreter or None, [needed sonames in file order]) of the
    ELF image `data`. Raises ElfError for anything but a well-formed ELF file."""
    if data[:4] != b"\x7fELF":
        raise ElfError("not an ELF file")
    if data[4] not in (1, 2) or data[5] not in (1, 2):
        raise ElfError(f"unknown ELF class {data[4]} or byte order {data[5]}")
    wide = data[4] == 2
    order = "<" if data[5] == 1 else ">"
    try:
        segments = list(_segments(data, order, wide))
        interpreter = None
        needed_offsets = []
        strtab = None
        for p_type, offset, _, filesz in segments:
            if offset + filesz > len(data):
                raise ElfError("a segment ends beyond the file")
            if p_type == PT_INTERP:
                interpreter = data[offset:offset + filesz].split(b"\0", 1)[0].decode()
            elif p_type == PT_DYNAMIC:
                fmt = order + ("qQ" if wide else "iI")
                step = struct.calcsize(fmt)
                for at in range(offset, offset + filesz - step + 1, step):
                    tag, value = struct.unpack_from(fmt, data, at)
                    if tag == DT_NULL:
                        break
                    if tag == DT_NEEDED:
                        needed_offsets.append(value)
                    elif tag == DT_STRTAB:
                        strtab = value
    except struct.error as e:
        raise ElfError(f"truncated: {e}") from None
    if needed_offsets and strtab is None:
        raise ElfError("libraries named without a string table")
    needed = []
    if needed_offsets:
        # The string table is given by address: find it in the file through
        # the loadable segment that holds that address.
        base = None
        for p_type, offset, vaddr, filesz in segments:
            if p_type == PT_LOAD and vaddr <= strtab < vaddr + filesz:
                base = strtab - vaddr + offset
                break
        if base is None:
            raise ElfError("the string table is in no loadable segment")
        needed = [_string(data, base + n) for n in needed_offsets]
    return interpreter, needed


def read(path):
    """Returns parse() of the file at `path`; an ElfError names the file."""
    with open(path, "rb") as f:
        data = f.read()
    try:
        return parse(data)
    except ElfError as e:
        raise ElfError(f"{path}: {e}") from None
