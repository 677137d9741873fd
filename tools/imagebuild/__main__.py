"""`python3 -m imagebuild` from tools/: the same as tools/image."""

import sys

from .build import main

sys.exit(main(sys.argv[1:]))
