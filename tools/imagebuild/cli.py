"""What the command lines of these modules share with the shell scripts in
tools/ that run them."""

import os
import sys


def fail(error):
    """Prints `error` on standard error as the failure of the script that
    ran the module, "tools/NAME: error", and returns the exit status 1. The
    scripts name themselves in TARNVIK_TOOL (tools/lib/common.sh's
    tools_python); run by hand, the module's own name stands there."""
    print(f"{os.environ.get('TARNVIK_TOOL') or os.path.basename(sys.argv[0])}: {error}", file=sys.stderr)
    return 1
