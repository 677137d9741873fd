import unittest

from imagebuild import pe

# What objdump -p prints of a mingw-w64 program, shortened.
HEADERS = """\
Characteristics 0x26
\texecutable
\tline numbers stripped
\tlarge address aware

Magic\t\t\t020b\t(PE32+)
Subsystem\t\t00000003\t(Windows CUI)
DllCharacteristics\t00000160
\t\t\t\t\tHIGH_ENTROPY_VA
\t\t\t\t\tDYNAMIC_BASE
\t\t\t\t\tNX_COMPAT
SizeOfStackReserve\t0000000000200000
\t\t\t\t\tNOT_A_FLAG_OF_THE_LOADER

The Import Tables (interpreted .idata section contents)
 vma:            Hint    Time      Forward  DLL       First
\tDLL Name: KERNEL32.dll
\tvma:  Hint/Ord Member-Name Bound-To
\tDLL Name: api-ms-win-crt-runtime-l1-1-0.dll
\tDLL Name: WS2_32.dll
\tDLL Name: kernel32.dll
"""


class HeadersTest(unittest.TestCase):
    def test_imports_each_once_in_lower_case(self):
        self.assertEqual(pe.imported_dlls(HEADERS),
                         ["api-ms-win-crt-runtime-l1-1-0.dll", "kernel32.dll", "ws2_32.dll"])
        self.assertEqual(pe.imported_dlls("no imports\n"), [])

    def test_only_windows_own_dlls_pass(self):
        self.assertEqual(pe.foreign_dlls(["api-ms-win-core-synch-l1-2-0.dll", "kernel32.dll", "libssl-3-x64.dll",
                                          "libwinpthread-1.dll", "api-ms-win.dll"]),
                         ["libssl-3-x64.dll", "libwinpthread-1.dll", "api-ms-win.dll"])

    def test_the_loader_flags_up_to_the_next_header(self):
        self.assertEqual(pe.dll_characteristics(HEADERS), ["DYNAMIC_BASE", "HIGH_ENTROPY_VA", "NX_COMPAT"])
        self.assertEqual(pe.dll_characteristics(HEADERS.replace("DllCharacteristics", "Dll")), [])


if __name__ == "__main__":
    unittest.main()
