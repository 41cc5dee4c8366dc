"""A plain Python compiler of a relative coordinate list into the coordinate database.

Usage: coord_db.py WIDTH HEIGHT LIST OUT. Lines: "name,fx,fy"; comments start
with '#'. The database: count, offsets, end word 0, then per entry x, y, the
name and a 0 byte, every integer 32 bits big-endian.
"""
import struct
import sys

width, height = int(sys.argv[1]), int(sys.argv[2])
entries = []
with open(sys.argv[3], encoding="latin-1") as lines:
    for line in lines:
        line = line.rstrip("\n")
        if not line or line.startswith("#"):
            continue
        name, fx, fy = line.split(",")[:3]
        entries.append((int(width * float(fx)), int(height * float(fy)), name.encode("latin-1")))

offsets = []
at = 8 + 4 * len(entries)
for _, _, name in entries:
    offsets.append(at)
    at += 9 + len(name)
with open(sys.argv[4], "wb") as out:
    out.write(struct.pack(">i", len(entries)))
    out.write(struct.pack(">%di" % len(offsets), *offsets))
    out.write(struct.pack(">i", 0))
    out.write(b"".join(struct.pack(">ii", x, y) + name + b"\0" for x, y, name in entries))
