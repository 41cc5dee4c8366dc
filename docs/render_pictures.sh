#!/bin/bash
# render_pictures.sh - draws the README's pictures of the sample map before and
# after the palette transforms: each PNG shows the map, enlarged three times,
# above its palette in entry order.
#
#   docs/render_pictures.sh [BIN_DIR]     # BIN_DIR: the built programs (build/bin)
#
# Needs python3 with PIL (Debian's python3-pil; the system's python3 is taken
# before any other on the PATH). Rewrites docs/map*.png.
set -euo pipefail

docs=$(cd "$(dirname "$0")" && pwd)
examples=$docs/../examples
bin=$(cd "${1:-$docs/../build/bin}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python=python3
if /usr/bin/python3 -c "import PIL" 2>/dev/null; then python=/usr/bin/python3; fi

cd "$work"
cp "$examples/map.bmp" "$examples/palette.map" .
"$bin/palshift" -g --map=auto --outfile=map-sorted.bmp map.bmp >/dev/null
"$bin/palshift" -g --map=auto --pallette=gray --pallette=reverse --outfile=map-grey.bmp map.bmp >/dev/null
"$bin/palshift" -c --mapfile=palette.map --outfile=map-recoloured.bmp map.bmp >/dev/null

"$python" - "$docs" map.bmp map-sorted.bmp map-grey.bmp map-recoloured.bmp <<'PY'
import struct
import sys
from PIL import Image, ImageDraw

SCALE = 3
SWATCH = 24

def palette_of(path):
    """The palette entries as the file holds them, in entry order."""
    data = open(path, "rb").read()
    header_size, bits = struct.unpack_from("<I", data, 14)[0], struct.unpack_from("<H", data, 28)[0]
    count = struct.unpack_from("<I", data, 46)[0] or (1 << bits)
    start = 14 + header_size
    return [(data[start + 4 * i + 2], data[start + 4 * i + 1], data[start + 4 * i]) for i in range(count)]

def render(path, out):
    image = Image.open(path).convert("RGB")
    image = image.resize((image.width * SCALE, image.height * SCALE), Image.NEAREST)
    colours = palette_of(path)
    width = max(image.width, SWATCH * len(colours))
    sheet = Image.new("RGB", (width, image.height + 4 + SWATCH), (255, 255, 255))
    sheet.paste(image, (0, 0))
    draw = ImageDraw.Draw(sheet)
    for i, colour in enumerate(colours):
        x = i * SWATCH
        y = image.height + 4
        draw.rectangle([x, y, x + SWATCH - 2, y + SWATCH - 1], fill=colour, outline=(0, 0, 0))
    sheet.save(out, optimize=True)

docs = sys.argv[1]
for path in sys.argv[2:]:
    render(path, f"{docs}/{path[:-4]}.png")
    print(f"{docs}/{path[:-4]}.png")
PY
