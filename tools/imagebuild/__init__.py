"""tarnvik's container image builder: tools/image runs it (see __main__)."""
