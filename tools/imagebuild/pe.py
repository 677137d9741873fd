"""What a Windows program built here may ask of Windows, read from the
headers that `objdump -p` prints: the DLLs it imports, each of which
Windows must ship, and the flags it gives the Windows loader.

    python3 -m imagebuild.pe imports EXE...
    python3 -m imagebuild.pe characteristics EXE FLAG...

`imports` prints "EXE imports: DLL..." for each program and fails on the
first that imports a DLL beyond Windows' own; `characteristics` prints
"NAME DllCharacteristics: FLAG... " and fails unless each FLAG is set."""

import fnmatch
import os
import re
import subprocess
import sys

from . import cli

OBJDUMP = "x86_64-w64-mingw32-objdump"

# The DLLs that every Windows the program is for ships (api-ms-win-* being
# the names of Windows' own API sets).
WINDOWS_DLLS = ("advapi32.dll", "bcrypt.dll", "crypt32.dll", "kernel32.dll", "msvcrt.dll", "normaliz.dll",
                "secur32.dll", "shell32.dll", "user32.dll", "ws2_32.dll", "wldap32.dll", "iphlpapi.dll",
                "ucrtbase.dll", "api-ms-win-*.dll")


def imported_dlls(headers):
    """Returns the DLLs that the import tables in `headers` (objdump -p's
    output) name, in lower case, sorted, each once."""
    return sorted({m.group(1).strip().lower() for m in re.finditer(r"^\s*DLL Name: (.*)$", headers, re.MULTILINE)})


def foreign_dlls(dlls):
    """Returns those of `dlls` that Windows does not ship."""
    return [d for d in dlls if not any(fnmatch.fnmatchcase(d, pattern) for pattern in WINDOWS_DLLS)]


def dll_characteristics(headers):
    """Returns the flags that `headers` (objdump -p's output) list below
    DllCharacteristics, sorted: the lines that hold one upper-case name
    alone, indented, up to the next header line."""
    flags = []
    lines = iter(headers.splitlines())
    for line in lines:
        if line.startswith("DllCharacteristics"):
            for flag in lines:
                if re.match(r"[A-Z]", flag):
                    break
                match = re.fullmatch(r"\s+([A-Z_]+)", flag)
                if match:
                    flags.append(match.group(1))
            break
    return sorted(flags)


def headers_of(program):
    return subprocess.run([OBJDUMP, "-p", program], check=True, capture_output=True, text=True).stdout


def main(argv):
    if len(argv) >= 2 and argv[0] == "imports":
        for program in argv[1:]:
            dlls = imported_dlls(headers_of(program))
            print(f"{program} imports: {' '.join(dlls)}", flush=True)
            foreign = foreign_dlls(dlls)
            if foreign:
                return cli.fail(f"{os.path.basename(program)} needs {foreign[0]}, which Windows does not ship")
        return 0
    if len(argv) >= 3 and argv[0] == "characteristics":
        name = os.path.basename(argv[1])
        flags = dll_characteristics(headers_of(argv[1]))
        print(f"{name} DllCharacteristics: {''.join(f + ' ' for f in flags)}", flush=True)
        for flag in argv[2:]:
            if flag not in flags:
                return cli.fail(f"{name} lacks {flag}")
        return 0
    print("usage: python3 -m imagebuild.pe imports EXE... | characteristics EXE FLAG...", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
