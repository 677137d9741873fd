"""`python3 -m releasebuild` from tools/: the same as tools/release."""

import sys

from .build import main

sys.exit(main(sys.argv[1:]))
