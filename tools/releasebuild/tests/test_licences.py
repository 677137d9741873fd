import unittest

from releasebuild.licences import Licences, spdx_id

from .fakes import DEP5


class ExpressionTest(unittest.TestCase):
    def test_license_fields_in_spdx(self):
        cases = [
            ("Expat", "MIT"),
            ("GPL-2+", "GPL-2.0-or-later"),
            ("LGPL-2.1", "LGPL-2.1-only"),
            ("GPLv3+", "GPL-3.0-or-later"),
            ("AGPL-3", "AGPL-3.0-only"),
            ("GFDL-1.2+", "GFDL-1.2-or-later"),
            ("bsd-3-clause", "BSD-3-Clause"),
            ("Artistic or GPL-1+", "Artistic-1.0-Perl OR GPL-1.0-or-later"),
            ("MPL-1.1 or GPL-2+ or LGPL-2.1+", "MPL-1.1 OR GPL-2.0-or-later OR LGPL-2.1-or-later"),
            ("Expat and Unicode", "MIT AND LicenseRef-Unicode"),
            # A comma groups what comes before it.
            ("GPL-2+ or Artistic-2.0, and BSD-3-clause", "(GPL-2.0-or-later OR Artistic-2.0) AND BSD-3-Clause"),
            ("GPL-2+ with Libtool exception", "GPL-2.0-or-later WITH Libtool-exception"),
            ("GPL-3+ with Autoconf exception", "GPL-3.0-or-later WITH Autoconf-exception-3.0"),
            ("GPL-2+ with Autoconf exception", "GPL-2.0-or-later WITH Autoconf-exception-2.0"),
            # An exception SPDX does not know keeps the whole term as a reference.
            ("GPL-2+ with distribution exception", "LicenseRef-GPL-2-with-distribution-exception"),
            ("public-domain", "LicenseRef-public-domain"),
        ]
        for synopsis, want in cases:
            with self.subTest(synopsis):
                self.assertEqual(Licences().expression(synopsis, lambda name: "text"), want)

    def test_unknown_names(self):
        self.assertIsNone(spdx_id("BSD3"))
        self.assertIsNone(spdx_id("GPL"))


class OfPackageTest(unittest.TestCase):
    def test_machine_readable_file(self):
        text = (DEP5 + "Files: *\nCopyright: a\nLicense: GPL-2+ or Artistic\n\n"
                "Files: lib/*\nCopyright: b\nLicense: Kazlib\n Kazlib's text, written out.\n\n"
                "Files: debian/*\nCopyright: c\nLicense: GPL-2+\n\n"
                "Files: unicode/*\nCopyright: d\nLicense: Unicode and Expat\n\n"
                "License: Unicode\n First line.\n .\n After an empty line.\n")
        licences = Licences()
        self.assertEqual(licences.of_package(text, "p"),
                         "(GPL-2.0-or-later OR Artistic-1.0-Perl) AND LicenseRef-Kazlib AND GPL-2.0-or-later"
                         " AND LicenseRef-Unicode AND MIT")
        self.assertEqual(licences.extracted, {
            "LicenseRef-Kazlib": ("Kazlib", "Kazlib's text, written out."),
            "LicenseRef-Unicode": ("Unicode", "First line.\n\nAfter an empty line."),
        })

    def test_other_files_are_kept_whole_and_equal_names_of_other_texts_numbered(self):
        licences = Licences()
        cases = [
            ("This is the Debian prepackaged version of the GNU C Library.\n", "libc6", "LicenseRef-libc6-copyright"),
            (DEP5 + "Files: *\nCopyright: a\n", "empty", "LicenseRef-empty-copyright"),
            ("Format: something else\n\nFiles: *\nLicense: MIT\n", "odd", "LicenseRef-odd-copyright"),
            ("not: deb822\n  at all\nbroken line\n", "broken", "LicenseRef-broken-copyright"),
            (DEP5 + "Files: *\nCopyright: a\nLicense: public-domain\n One text.\n", "a", "LicenseRef-public-domain"),
            (DEP5 + "Files: *\nCopyright: a\nLicense: public-domain\n One text.\n", "b", "LicenseRef-public-domain"),
            (DEP5 + "Files: *\nCopyright: a\nLicense: public-domain\n Another.\n", "c", "LicenseRef-public-domain-2"),
        ]
        for text, package, want in cases:
            with self.subTest(package):
                self.assertEqual(licences.of_package(text, package), want)
        self.assertEqual(licences.extracted["LicenseRef-libc6-copyright"][1], cases[0][0])
        self.assertEqual(licences.extracted["LicenseRef-public-domain-2"], ("public-domain", "Another."))
