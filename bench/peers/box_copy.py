"""A plain Python loop that copies the data of a box, one 4104-byte unit at a time.

Usage: box_copy.py BOX OUT
"""
import struct
import sys

with open(sys.argv[1], "rb") as box, open(sys.argv[2], "wb") as out:
    header = box.read(82)
    count, first = struct.unpack(">HI", header[76:82])
    box.seek(first)
    for _ in range(count):
        unit = box.read(4104)
        if len(unit) < 8 or unit[:4] != b"DBLK":
            sys.exit("Box damaged")
        out.write(unit[8:])
