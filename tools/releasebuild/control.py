"""Debian's control-file syntax (deb822): the fields of a .deb's control
data, of a source package's .dsc and of a copyright file."""

import re

_FIELD = re.compile(r"([^\s:#-][^\s:]*):(.*)")


def paragraphs(text):
    """Returns the paragraphs of `text` as dicts of field name to value, in
    order. A value's continuation lines are kept with their first blank
    removed, and a line " ." stands for an empty line. Lines starting with
    "#" are comments. A line that is neither a field nor a continuation
    raises ValueError naming it."""
    result = []
    current = {}
    name = None
    for line in text.splitlines():
        if line.startswith("#"):
            continue
        if not line.strip():
            if current:
                result.append(current)
            current, name = {}, None
            continue
        if line[0] in " \t":
            if name is None:
                raise ValueError(f"a continuation line without a field: {line!r}")
            rest = line[1:]
            current[name] += "\n" + ("" if rest.strip() == "." else rest)
            continue
        match = _FIELD.fullmatch(line)
        if match is None:
            raise ValueError(f"neither a field nor a continuation: {line!r}")
        name = match.group(1)
        current[name] = match.group(2).strip()
    if current:
        result.append(current)
    return result


def unsigned(text):
    """Returns the text an OpenPGP clear-signed message signs (a .dsc, an
    InRelease file), or `text` itself when it is not signed: the lines
    between the armour header's blank line and the signature, dash-escapes
    removed."""
    lines = text.splitlines()
    if not lines or lines[0] != "-----BEGIN PGP SIGNED MESSAGE-----":
        return text
    start = lines.index("") + 1
    end = lines.index("-----BEGIN PGP SIGNATURE-----")
    return "".join(l.removeprefix("- ") + "\n" for l in lines[start:end])


def upstream_version(version):
    """Returns a Debian version without its epoch and revision: the name
    dpkg-source gives the unpacked source's folder ("1:2.3-4" gives "2.3")."""
    version = version.split(":", 1)[-1]
    return version.rsplit("-", 1)[0] if "-" in version else version

