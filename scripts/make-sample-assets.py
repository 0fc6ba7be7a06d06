#!/usr/bin/env python3
"""Draws the core package's small pictures and makes its drop sound.

The results are committed; run this again only to change them. Pictures are written with
the standard library alone; the sound needs `oggenc` (Debian package vorbis-tools).
Everything is computed, so a second run gives the same pictures."""

import math
import pathlib
import struct
import subprocess
import sys
import tempfile
import wave
import zlib

CORE = pathlib.Path(__file__).resolve().parents[1] / "mods" / "core"


def write_png(path, width, height, pixel):
    """pixel(x, y) -> (r, g, b, a)."""
    rows = b"".join(b"\x00" + bytes(c for x in range(width) for c in pixel(x, y)) for y in range(height))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(png)


def speckled(base, dark, x, y):
    # A fixed scatter of darker grains, so tiles do not look like flat paint.
    return dark if (x * 7 + y * 13) % 11 == 0 else base


def dirt(x, y):
    return speckled((134, 88, 48, 255), (104, 66, 34, 255), x, y)


def stone(x, y):
    return speckled((128, 128, 136, 255), (96, 96, 104, 255), x, y)


def player(x, y):
    if y < 10:
        return (236, 196, 160, 255) if 4 <= x < 12 and y >= 2 else (0, 0, 0, 0)
    if y < 24:
        return (40, 90, 200, 255) if 2 <= x < 14 else (0, 0, 0, 0)
    return (50, 50, 70, 255) if 3 <= x < 7 or 9 <= x < 13 else (0, 0, 0, 0)


def harvest(x, y):
    # A pick: a bright handle from the lower left, a grey head across the top right.
    if y <= 4 and 5 <= x <= 15 and abs((x - 10) * 0.5 - (y - 2)) < 2.5:
        return (170, 170, 180, 255)
    if abs(x + y - 15) <= 1 and x < 12:
        return (250, 200, 40, 255)
    return (0, 0, 0, 0)


def workbench(x, y):
    if y < 5:
        return (170, 110, 60, 255)
    if 2 <= x < 5 or 27 <= x < 30:
        return (120, 76, 40, 255)
    return (0, 0, 0, 0)


def pack(x, y):
    if 3 <= x < 13 and 4 <= y < 15:
        return (150, 100, 70, 255)
    if 6 <= x < 10 and 1 <= y < 4:
        return (110, 70, 50, 255)
    return (0, 0, 0, 0)


def drop_sound(path):
    """A short falling thud, 22050 Hz mono."""
    rate = 22050
    samples = []
    for i in range(rate * 12 // 100):
        t = i / rate
        envelope = math.exp(-t * 40)
        samples.append(int(20000 * envelope * math.sin(2 * math.pi * (220 - 900 * t) * t)))
    with tempfile.TemporaryDirectory() as scratch:
        raw = pathlib.Path(scratch) / "drop.wav"
        with wave.open(str(raw), "wb") as out:
            out.setnchannels(1)
            out.setsampwidth(2)
            out.setframerate(rate)
            out.writeframes(b"".join(struct.pack("<h", s) for s in samples))
        subprocess.run(["oggenc", "--quiet", "-q", "2", "-o", str(path), str(raw)], check=True)


def main():
    write_png(CORE / "tiles" / "dirt.png", 16, 16, dirt)
    write_png(CORE / "tiles" / "stone.png", 16, 16, stone)
    write_png(CORE / "characters" / "player.png", 16, 32, player)
    write_png(CORE / "items" / "harvest.png", 16, 16, harvest)
    write_png(CORE / "items" / "workbench.png", 32, 16, workbench)
    write_png(CORE / "items" / "pack.png", 16, 16, pack)
    if "--pictures-only" not in sys.argv:
        drop_sound(CORE / "audio" / "sfx" / "ui" / "drop.ogg")


if __name__ == "__main__":
    main()
