"""tarnvik's release assembler: tools/release."""
