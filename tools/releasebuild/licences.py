"""A Debian package's licence as an SPDX licence expression, read from the
package's copyright file."""

import re

from . import control

# Debian's short names (lower case) whose SPDX identifier differs from the
# name or is the name in another case. The GNU licences, whose names follow
# one pattern, are read by _gnu below.
_SPDX = {name.lower(): spdx for name, spdx in [
    ("Expat", "MIT"), ("MIT", "MIT"), ("X11", "X11"), ("ISC", "ISC"), ("Zlib", "Zlib"), ("curl", "curl"),
    ("Apache-2", "Apache-2.0"), ("Apache-2.0", "Apache-2.0"), ("Apache-1.1", "Apache-1.1"),
    ("Artistic", "Artistic-1.0-Perl"), ("Artistic-2.0", "Artistic-2.0"),
    ("BSD-2-clause", "BSD-2-Clause"), ("BSD-3-clause", "BSD-3-Clause"), ("BSD-4-clause", "BSD-4-Clause"),
    ("BSD-4-Clause-UC", "BSD-4-Clause-UC"), ("0BSD", "0BSD"), ("BSL-1.0", "BSL-1.0"),
    ("MPL-1.1", "MPL-1.1"), ("MPL-2.0", "MPL-2.0"), ("CC0-1.0", "CC0-1.0"), ("Unlicense", "Unlicense"),
    ("FSFAP", "FSFAP"), ("FSFUL", "FSFUL"), ("FSFULLR", "FSFULLR"), ("OLDAP-2.8", "OLDAP-2.8"),
    ("OpenLDAP-2.8", "OLDAP-2.8"),
    ("OpenSSL", "OpenSSL"), ("SSLeay", "SSLeay"), ("PSF-2.0", "PSF-2.0"), ("Beerware", "Beerware"),
]}

# The exceptions that "<licence> with <name> exception" names. Autoconf's
# has one version for each GPL version.
_EXCEPTIONS = {
    ("autoconf", "GPL-2.0"): "Autoconf-exception-2.0", ("autoconf", "GPL-3.0"): "Autoconf-exception-3.0",
    ("libtool", None): "Libtool-exception", ("bison", None): "Bison-exception-2.2",
    ("gcc-runtime-library", None): "GCC-exception-3.1",
}

_FORMAT = re.compile(r"https?://(www\.)?debian\.org/doc/packaging-manuals/copyright-format/1\.0/?")


def _gnu(name):
    """Returns the SPDX identifier of a GNU licence's Debian short name
    ("GPL-2+", "LGPL-2.1", "GPLv3+"), or None."""
    match = re.fullmatch(r"(A|L)?GPL-?v?(\d)(?:\.(\d))?(\+)?|GFDL-(\d\.\d)(\+)?", name, re.I)
    if match is None:
        return None
    if match.group(5):
        return f"GFDL-{match.group(5)}-{'or-later' if match.group(6) else 'only'}"
    family = (match.group(1) or "").upper() + "GPL"
    return f"{family}-{match.group(2)}.{match.group(3) or 0}-{'or-later' if match.group(4) else 'only'}"


def spdx_id(name):
    """Returns the SPDX identifier of the Debian short licence name, or
    None for a name SPDX does not list."""
    return _gnu(name) or _SPDX.get(name.lower())


def _term(words):
    """Returns one licence term ("GPL-2+", "GPL-2+ with Libtool exception")
    in SPDX, or None when SPDX cannot say it."""
    if len(words) == 1:
        return spdx_id(words[0])
    if len(words) >= 4 and words[1].lower() == "with" and words[-1].lower() == "exception":
        base = spdx_id(words[0])
        name = "-".join(words[2:-1]).lower()
        version = "-".join(base.split("-")[:2]) if base else None
        exception = _EXCEPTIONS.get((name, version)) or _EXCEPTIONS.get((name, None))
        if base and exception:
            return f"{base} WITH {exception}"
    return None


class Licences:
    """Turns the License fields of copyright files into SPDX expressions.
    A licence that SPDX does not list becomes a LicenseRef whose text is
    kept in `extracted` (id -> (name, text)) for the document; equal texts
    share one id, different texts under one name get numbered ids."""

    def __init__(self):
        self.extracted = {}

    def reference(self, name, text):
        base = "LicenseRef-" + re.sub(r"[^A-Za-z0-9.-]+", "-", name).strip("-")
        candidate, n = base, 1
        while candidate in self.extracted and self.extracted[candidate][1] != text:
            n += 1
            candidate = f"{base}-{n}"
        self.extracted[candidate] = (name, text)
        return candidate

    def expression(self, synopsis, text_of):
        """Returns the SPDX expression of a License field's first line;
        `text_of(name)` gives the text kept for a licence SPDX does not
        list. "a or b, and c" groups as "(a OR b) AND c"."""
        groups = re.split(r",\s*(and|or)\s+", synopsis.strip(), flags=re.I)
        out = []
        for i, group in enumerate(groups):
            if i % 2:
                out.append(group.upper())
                continue
            parts, words = [], []
            for word in group.split() + ["or"]:
                if word.lower() in ("and", "or") and words:
                    name = " ".join(words)
                    parts += [_term(words) or self.reference(name, text_of(name)), word.upper()]
                    words = []
                else:
                    words.append(word)
            joined = " ".join(parts[:-1])
            out.append(f"({joined})" if len(groups) > 1 and " " in joined else joined)
        return " ".join(out)

    def of_package(self, copyright_text, package):
        """Returns the SPDX expression of a whole copyright file: the
        licences of its Files paragraphs joined with AND, each once, in the
        file's order. A licence SPDX does not list keeps the text of its
        stand-alone License paragraph, else of the Files paragraph, else the
        whole file. A file not in Debian's machine-readable format, or one
        that names no licence, is a LicenseRef holding the whole file (named
        after `package`, its source package's name)."""
        try:
            paras = control.paragraphs(copyright_text)
        except ValueError:
            paras = []
        if not paras or not _FORMAT.fullmatch(paras[0].get("Format", "")):
            return self.reference(f"{package}-copyright", copyright_text)
        standalone = {}
        for para in paras[1:]:
            if "Files" not in para and "License" in para:
                name, _, body = para["License"].partition("\n")
                standalone.setdefault(name.strip().lower(), body)
        terms = []
        for para in paras[1:]:
            if "Files" not in para or "License" not in para:
                continue
            synopsis, _, body = para["License"].partition("\n")
            term = self.expression(synopsis, lambda name: standalone.get(name.lower()) or body or copyright_text)
            # An OR keeps its parts together; an AND adds each part alone.
            for part in [f"({term})"] if " OR " in term else term.split(" AND "):
                if part not in terms:
                    terms.append(part)
        if not terms:
            return self.reference(f"{package}-copyright", copyright_text)
        return " AND ".join(terms)
