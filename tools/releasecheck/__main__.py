"""`python3 -m releasecheck` from tools/: the same as tools/release-check."""

import sys

from .check import main

sys.exit(main(sys.argv[1:]))
