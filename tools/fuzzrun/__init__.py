"""Runs tarnvik's libFuzzer targets side by side and, in a campaign, merges
what they found back into their corpora (tools/fuzz is its launcher)."""
