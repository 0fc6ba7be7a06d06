"""The core package's user interface."""
