"""tools/in-release: runs a command of the checkout in a root of a Debian release."""
