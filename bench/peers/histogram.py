"""Pillow's colour histogram of an indexed image: one line per used entry."""
import sys

from PIL import Image

Image.MAX_IMAGE_PIXELS = None  # the benchmark's images are large on purpose

image = Image.open(sys.argv[1])
counts = image.histogram()
palette = image.getpalette() or []
total = image.width * image.height
for index, count in enumerate(counts):
    if count:
        r, g, b = (palette[3 * index:3 * index + 3] + [0, 0, 0])[:3]
        print("%02x %06x % 9d % 8.4f" % (index, r << 16 | g << 8 | b, count, count / total * 100))
