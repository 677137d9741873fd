"""tarnvik's version, read from its one home: the file VERSION at the top of
the checkout, which CMake reads too. `python3 -m imagebuild.version` prints
it, for the shell tools."""

import re
import sys
from pathlib import Path

from . import cli

VERSION_FILE = Path(__file__).resolve().parent.parent.parent / "VERSION"


class VersionError(Exception):
    pass


def read_version(path=VERSION_FILE):
    """Returns the version that the file at `path` holds alone on one line,
    MAJOR.MINOR.PATCH. Raises VersionError, naming the file, when it cannot
    be read or holds anything else."""
    try:
        # Universal newlines read a CRLF line end as "\n".
        text = Path(path).read_text()
    except (OSError, UnicodeDecodeError) as e:
        raise VersionError(f"{path}: {e.strerror if isinstance(e, OSError) else e}") from e
    match = re.fullmatch(r"([0-9]+\.[0-9]+\.[0-9]+)\n?", text)
    if not match:
        raise VersionError(f"{path}: holds {text!r}, not one version MAJOR.MINOR.PATCH")
    return match.group(1)


def main():
    try:
        print(read_version())
    except VersionError as e:
        return cli.fail(e)
    return 0


if __name__ == "__main__":
    sys.exit(main())
