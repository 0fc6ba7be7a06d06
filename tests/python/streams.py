"""Helpers for tests that look at a stream's bytes."""
from vardo.io import DataStream


def raw(stream):
    """The stream's bytes, read from a copy so its own read position stays."""
    copy = DataStream()
    copy.append(stream)
    return bytes(copy.readUint8() for _ in range(copy.size()))
