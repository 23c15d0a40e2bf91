#!/usr/bin/env python3
"""Draws the PNG sizes of the icon, the same shapes as tesk-chat.svg, without any image
library: python3 data/make-icon-png.py writes data/tesk-chat-<size>.png."""
import os
import struct
import zlib

BLUE = (0x2F, 0x6F, 0xB3, 255)
WHITE = (255, 255, 255, 255)
CLEAR = (0, 0, 0, 0)


def in_round_rect(x, y, rx, ry, w, h, r):
    if not (rx <= x < rx + w and ry <= y < ry + h):
        return False
    cx = min(max(x, rx + r), rx + w - r)
    cy = min(max(y, ry + r), ry + h - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def in_triangle(x, y, a, b, c):
    def side(p, q):
        return (q[0] - p[0]) * (y - p[1]) - (q[1] - p[1]) * (x - p[0])
    s = [side(a, b), side(b, c), side(c, a)]
    return all(v >= 0 for v in s) or all(v <= 0 for v in s)


def colour(x, y):
    # Coordinates in the 64-unit space of the SVG.
    for ry in (16, 25, 34):
        w = {16: 36, 25: 28, 34: 20}[ry]
        if in_round_rect(x, y, 14, ry, w, 4, 2):
            return WHITE
    if in_round_rect(x, y, 6, 8, 52, 38, 8) or in_triangle(x, y, (18, 44), (14, 58), (30, 44)):
        return BLUE
    return CLEAR


def render(size, samples=4):
    rows = []
    for py in range(size):
        row = bytearray([0])
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(samples):
                for sx in range(samples):
                    x = (px + (sx + 0.5) / samples) * 64 / size
                    y = (py + (sy + 0.5) / samples) * 64 / size
                    c = colour(x, y)
                    for i in range(3):
                        acc[i] += c[i] * c[3]
                    acc[3] += c[3]
            n = samples * samples
            a = acc[3] / n
            rgb = [int(acc[i] / acc[3]) if acc[3] else 0 for i in range(3)]
            row += bytes(rgb + [int(a)])
        rows.append(bytes(row))
    raw = b"".join(rows)

    def chunk(kind, data):
        c = kind + data
        return struct.pack(">I", len(data)) + c + struct.pack(">I", zlib.crc32(c) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    for size in (48, 256):
        with open(os.path.join(here, "tesk-chat-%d.png" % size), "wb") as f:
            f.write(render(size))
