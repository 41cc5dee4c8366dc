#!/usr/bin/env python3
# make_examples.py - draws the sample maps in this folder: map.bmp (96 x 64,
# 8 bits, 12 map colours in no particular order) and coast4.bmp (61 x 40,
# 4 bits, an odd width, so each row ends in a spare nibble).
#
#   python3 examples/make_examples.py      # rewrites both files beside this script
import math
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

# Map colours, deliberately not in order of brightness.
MAP_COLOURS = {
    "road": 0xC8A040,
    "deep_water": 0x1C3F8C,
    "text": 0x101010,
    "land": 0x7FBF5F,
    "sand": 0xE8D8A0,
    "forest": 0x2F6F2F,
    "white": 0xFFFFFF,
    "water": 0x4F8FD0,
    "town": 0xB03030,
    "river": 0x6FAFE8,
    "rock": 0x8C8C8C,
    "marsh": 0x5F8F6F,
}


def bmp_bytes(width, height, bits, palette, rows):
    """A bottom-up BMP with a 40-byte info header; rows[0] is the top row."""
    row_bytes = width if bits == 8 else (width + 1) // 2
    stride = (row_bytes + 3) // 4 * 4
    pixels = bytearray()
    for row in reversed(rows):  # the file stores the bottom row first
        packed = bytearray(row) if bits == 8 else bytearray(
            (row[x] << 4) | (row[x + 1] if x + 1 < width else 0) for x in range(0, width, 2))
        pixels += packed + bytes(stride - row_bytes)
    table = b"".join(struct.pack("<BBBB", c & 0xFF, (c >> 8) & 0xFF, c >> 16, 0) for c in palette)
    off_bits = 14 + 40 + len(table)
    header = struct.pack("<2sIHHI", b"BM", off_bits + len(pixels), 0, 0, off_bits)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, len(pixels), 2835, 2835,
                       len(palette), len(palette))
    return header + info + table + pixels


def draw_map(width, height, names):
    """Water with an island, a forest, a river, a beach, two roads, a town and a label."""
    index = {name: i for i, name in enumerate(names)}
    rows = []
    for y in range(height):
        row = []
        for x in range(width):
            dx, dy = (x - width * 0.45) / (width * 0.38), (y - height * 0.5) / (height * 0.38)
            shore = dx * dx + dy * dy + 0.08 * math.sin(x * 0.4) * math.cos(y * 0.3)
            if shore > 1.25:
                colour = "deep_water"
            elif shore > 1.0:
                colour = "water"
            elif shore > 0.85:
                colour = "sand"
            elif (x - width * 0.3) ** 2 + (y - height * 0.35) ** 2 < (height * 0.15) ** 2:
                colour = "forest"
            else:
                colour = "land"
            if colour in ("land", "forest") and abs(x - width * 0.6 - 4 * math.sin(y * 0.25)) < 1.2:
                colour = "river"
            if colour in ("land", "sand") and (y == height // 2 or x == width // 3):
                colour = "road"
            row.append(colour)
        rows.append(row)
    for y in range(height // 2 - 3, height // 2 + 3):  # the town where the roads meet
        for x in range(width // 3 - 3, width // 3 + 4):
            rows[y][x] = "town"
    label = ["X.X.XXX.X..X", "XX..X.X.XX.X", "X.X.XXX.X.XX"]  # a tiny label on white
    top, left = height - 8, width // 2 - 6
    for y in range(top - 1, top + 4):
        for x in range(left - 1, left + 13):
            rows[y][x] = "white"
    for dy, line in enumerate(label):
        for dx, mark in enumerate(line):
            if mark == "X":
                rows[top + dy][left + dx] = "text"
    return [[index.get(c, index["rock"]) for c in row] for row in rows]


def main():
    names = list(MAP_COLOURS)
    palette = [MAP_COLOURS[n] for n in names]
    with open(os.path.join(HERE, "map.bmp"), "wb") as out:
        out.write(bmp_bytes(96, 64, 8, palette, draw_map(96, 64, names)))
    with open(os.path.join(HERE, "coast4.bmp"), "wb") as out:
        out.write(bmp_bytes(61, 40, 4, palette, draw_map(61, 40, names)))


if __name__ == "__main__":
    main()
