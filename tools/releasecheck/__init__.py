"""Checks a release folder the way its users consume it."""
