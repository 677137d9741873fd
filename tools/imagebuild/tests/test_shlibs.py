import unittest

from imagebuild import shlibs
from imagebuild.packages import PackageError

LISTING_CURL = """\
drwxr-xr-x root/root         0 2025-05-01 10:00 ./usr/lib/arm-linux-gnueabi/
-rw-r--r-- root/root    612345 2025-05-01 10:00 ./usr/lib/arm-linux-gnueabi/libcurl.so.4.8.0
lrwxrwxrwx root/root         0 2025-05-01 10:00 ./usr/lib/arm-linux-gnueabi/libcurl.so.4 -> libcurl.so.4.8.0
"""
LISTING_CURL_DEV = """\
lrwxrwxrwx root/root         0 2025-05-01 10:00 ./usr/lib/arm-linux-gnueabi/libcurl.so.4.dbg -> x
-rw-r--r-- root/root     10000 2025-05-01 10:00 ./usr/share/doc/libcurl.so.4
"""
LISTING_C = "-rwxr-xr-x root/root 1000 2025-05-01 10:00 ./lib/arm-linux-gnueabi/libc.so.6\n"
SHLIBS = {
    "curl.deb": "libcurl 4 libcurl4 (>= 7.16.2)\nudeb: libcurl 4 libcurl4-udeb (>= 7.16.2)\n",
    "libc.deb": "libc 6   libc6  (>= 2.36)\n",
    "nothing.deb": "",
}
LISTINGS = {"curl-dev.deb": LISTING_CURL_DEV, "curl.deb": LISTING_CURL, "libc.deb": LISTING_C,
            "nothing.deb": LISTING_C}


class ShlibsTest(unittest.TestCase):
    def depends(self, needed, debs):
        return shlibs.depends(needed, debs, "arm-linux-gnueabi", LISTINGS.__getitem__, SHLIBS.__getitem__)

    def test_holders_in_the_library_folders_only(self):
        cases = [
            (LISTING_CURL, "libcurl.so.4", True),
            (LISTING_CURL, "libcurl.so", False),
            (LISTING_CURL_DEV, "libcurl.so.4", False),  # another name's prefix, and outside lib/
            (LISTING_C, "libc.so.6", True),
            (LISTING_C.replace("arm-linux-gnueabi", "x86_64-linux-gnu"), "libc.so.6", False),
        ]
        for listing, soname, held in cases:
            with self.subTest(soname=soname, listing=listing[:60]):
                self.assertEqual(shlibs.holds_library(listing, "arm-linux-gnueabi", soname), held)

    def test_shlibs_entry_by_name_and_major_version(self):
        self.assertEqual(shlibs.shlibs_entry(SHLIBS["curl.deb"], "libcurl.so.4"), "libcurl4 (>= 7.16.2)")
        self.assertEqual(shlibs.shlibs_entry(SHLIBS["libc.deb"], "libc.so.6"), "libc6 (>= 2.36)")
        self.assertIsNone(shlibs.shlibs_entry(SHLIBS["curl.deb"], "libcurl.so.3"))
        self.assertIsNone(shlibs.shlibs_entry("", "libc.so.6"))

    def test_depends_sorted_once_each_with_ca_certificates(self):
        got = self.depends(["libcurl.so.4", "libc.so.6", "libcurl.so.4"], ["curl-dev.deb", "curl.deb", "libc.deb"])
        self.assertEqual(got, "ca-certificates, libc6 (>= 2.36), libcurl4 (>= 7.16.2)")

    def test_the_first_holder_decides_and_a_gap_fails(self):
        with self.assertRaisesRegex(PackageError, "nothing.deb has no shlibs entry for libc.so.6"):
            self.depends(["libc.so.6"], ["nothing.deb", "libc.deb"])
        with self.assertRaisesRegex(PackageError, "no unpacked package holds libssl.so.3"):
            self.depends(["libssl.so.3"], ["curl.deb", "libc.deb"])


if __name__ == "__main__":
    unittest.main()
