"""Pillow's pixel remap: open, one table lookup per pixel, save as BMP.

The table is read from a mapping file of "from=>to" colour pairs, as the
palette remapper's -c command reads it.
"""
import sys

from PIL import Image

Image.MAX_IMAGE_PIXELS = None

mapping, source, target = sys.argv[1:4]
image = Image.open(source)
palette = image.getpalette()
index_of = {}
for index in range(len(palette) // 3 - 1, -1, -1):  # the lowest entry of a colour wins
    r, g, b = palette[3 * index:3 * index + 3]
    index_of[r << 16 | g << 8 | b] = index
table = list(range(256))
with open(mapping) as pairs:
    for line in pairs:
        if line.startswith("#") or not line.strip():
            continue
        left, right = line.split("=>")
        a, b = index_of.get(int(left, 16)), index_of.get(int(right, 16))
        if a is not None and b is not None:
            table[a] = b
image.point(table).save(target, "BMP")
