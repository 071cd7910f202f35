#!/usr/bin/python3
"""Draws the application icon: make_icon.py OUT.ico [--preview OUT.png]

One .ico with pictures of 128, 64, 48, 32, 24 and 16 pixels, each a 32-bit
BGRA bitmap with its AND mask (the classic form every Windows version and
resource compiler reads).  The picture: a light-blue rounded square; a
four-pane window symbol top left, a three-by-three grid bottom right, and
two white curved arrows between them, one over the top right from the window
to the grid and one under the bottom left from the grid back to the window.
Each size is drawn on its own, with the panes and grid cells placed on whole
pixels so that the small sizes stay sharp.  --preview writes every size side
by side, enlarged, for a look.

Needs Pillow (Debian: python3-pil, run with /usr/bin/python3).
"""

import argparse
import math
import struct
import sys

from PIL import Image, ImageDraw

SIZES = (128, 64, 48, 32, 24, 16)
SUPERSAMPLE = 8
TOP_BLUE = (116, 194, 250)
BOTTOM_BLUE = (64, 158, 238)
WHITE = (255, 255, 255)


def background(size):
    """The rounded square with a gentle vertical gradient, as RGBA."""
    s = SUPERSAMPLE
    inset = round(size * 0.03)
    radius = max(2.5, size * 0.19)
    shape = Image.new("L", (size * s, size * s), 0)
    ImageDraw.Draw(shape).rounded_rectangle(
        [inset * s, inset * s, (size - inset) * s - 1, (size - inset) * s - 1], radius=radius * s, fill=255
    )
    shape = shape.resize((size, size), Image.BOX)
    image = Image.new("RGBA", (size, size))
    pixels = image.load()
    for y in range(size):
        t = y / (size - 1)
        colour = tuple(round(TOP_BLUE[i] + (BOTTOM_BLUE[i] - TOP_BLUE[i]) * t) for i in range(3))
        for x in range(size):
            pixels[x, y] = colour + (0,)
    image.putalpha(shape)
    return image


def symbol_layout(size):
    """Whole-pixel boxes of the window's panes and of the grid's cells."""
    gap = max(1, round(size * 0.03))
    span = size * 0.30
    pane = max(2, round((span - gap) / 2))
    cell = max(1, round((span - 2 * gap) / 3))
    window_extent = 2 * pane + gap
    grid_extent = 3 * cell + 2 * gap
    margin = round(size * 0.13)
    wx = wy = margin
    gx = gy = size - margin - grid_extent
    panes = [
        (wx + i * (pane + gap), wy + j * (pane + gap), pane, pane) for j in range(2) for i in range(2)
    ]
    cells = [
        (gx + i * (cell + gap), gy + j * (cell + gap), cell, cell) for j in range(3) for i in range(3)
    ]
    return panes, cells, (wx, wy, window_extent), (gx, gy, grid_extent)


def draw_arrow(draw, centre, radius, start_deg, end_deg, stroke, head, s):
    """A circular arc from start_deg to end_deg (degrees, clockwise on screen,
    0 = pointing right) with an arrowhead at its end, in supersampled units."""
    cx, cy = centre
    # Stop the shaft inside the arrowhead so that its square end stays hidden.
    head_deg = math.degrees(head * 0.6 / radius)
    box = [(cx - radius) * s, (cy - radius) * s, (cx + radius) * s, (cy + radius) * s]
    # ImageDraw.arc grows the stroke inwards from the box; centre it on radius.
    half = stroke / 2.0
    box = [box[0] - half * s, box[1] - half * s, box[2] + half * s, box[3] + half * s]
    draw.arc(box, start_deg, end_deg - head_deg, fill=255, width=max(1, round(stroke * s)))
    end = math.radians(end_deg)
    tip_x, tip_y = cx + radius * math.cos(end), cy + radius * math.sin(end)
    # Tangent of a clockwise (screen) arc at the end, and the outward normal.
    tx, ty = -math.sin(end), math.cos(end)
    nx, ny = math.cos(end), math.sin(end)
    back_x, back_y = tip_x - tx * head, tip_y - ty * head
    wing = head * 0.62
    points = [
        (tip_x + tx * head * 0.15, tip_y + ty * head * 0.15),
        (back_x + nx * wing, back_y + ny * wing),
        (back_x - nx * wing, back_y - ny * wing),
    ]
    draw.polygon([(x * s, y * s) for x, y in points], fill=255)


def symbols(size):
    """Coverage mask of everything white."""
    s = SUPERSAMPLE
    mask = Image.new("L", (size * s, size * s), 0)
    draw = ImageDraw.Draw(mask)
    panes, cells, window, grid = symbol_layout(size)
    for x, y, w, h in panes + cells:
        draw.rectangle([x * s, y * s, (x + w) * s - 1, (y + h) * s - 1], fill=255)

    wx, wy, wext = window
    gx, gy, gext = grid
    stroke = max(1.6, size * 0.055)
    head = max(3.6, size * 0.13)
    clear = size * 0.05
    # Upper right: a quarter circle about the corner between the two
    # symbols, leaving the window's right side at its middle height and
    # coming down onto the middle column of the grid.
    corner = (wx + wext, gy)
    radius = gx + gext / 2.0 - corner[0]
    start = 270 + math.degrees(math.asin(min(1.0, clear / radius)))
    end = 360 - math.degrees(math.asin(min(1.0, (clear + head * 0.15) / radius)))
    draw_arrow(draw, corner, radius, start, end, stroke, head, s)
    # Lower left: the same turned half round, from the grid back to the window.
    corner = (gx, wy + wext)
    draw_arrow(draw, corner, radius, start - 180, end - 180, stroke, head, s)
    return mask.resize((size, size), Image.BOX)


def picture(size):
    image = background(size)
    white = Image.new("RGBA", (size, size), WHITE + (255,))
    cover = symbols(size)
    # White over the blue, within the rounded square only.
    alpha = image.getchannel("A")
    image = Image.composite(white, image, cover)
    image.putalpha(alpha)
    return image


def ico_bytes(images):
    """A .ico of 32-bit BGRA bitmaps, each with its 1-bit AND mask."""
    entries, blobs = [], []
    offset = 6 + 16 * len(images)
    for image in images:
        size = image.width
        header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
        rows = []
        mask_rows = []
        mask_stride = ((size + 31) // 32) * 4
        pixels = image.load()
        for y in range(size - 1, -1, -1):  # bottom-up
            row = bytearray()
            bits = bytearray(mask_stride)
            for x in range(size):
                r, g, b, a = pixels[x, y]
                row += bytes((b, g, r, a))
                if a == 0:
                    bits[x // 8] |= 0x80 >> (x % 8)
            rows.append(bytes(row))
            mask_rows.append(bytes(bits))
        blob = header + b"".join(rows) + b"".join(mask_rows)
        entries.append(struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(blob), offset))
        blobs.append(blob)
        offset += len(blob)
    return struct.pack("<HHH", 0, 1, len(images)) + b"".join(entries) + b"".join(blobs)


def preview(images, zoom=3):
    width = sum(i.width * zoom + 8 for i in images) + 8
    height = max(i.height for i in images) * zoom + 16
    sheet = Image.new("RGBA", (width, height), (255, 255, 255, 255))
    x = 8
    for image in images:
        sheet.alpha_composite(image.resize((image.width * zoom, image.height * zoom), Image.NEAREST), (x, 8))
        x += image.width * zoom + 8
    return sheet


def main(argv):
    parser = argparse.ArgumentParser(description="Application icon")
    parser.add_argument("out")
    parser.add_argument("--preview")
    args = parser.parse_args(argv[1:])
    images = [picture(size) for size in SIZES]
    with open(args.out, "wb") as f:
        f.write(ico_bytes(images))
    if args.preview:
        preview(images).save(args.preview)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
