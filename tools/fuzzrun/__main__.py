"""`python3 -m fuzzrun` from tools/: what tools/fuzz runs once the targets
are built."""

import sys

from .run import main

sys.exit(main(sys.argv[1:]))
