#!/usr/bin/python3
"""Draws every spinner frame of the icon font on one sheet:
contact_sheet.py FONT.ttf OUT.png [--zoom N]

Each cell shows one frame as the progress window draws it (35 px high,
ThemeBlue on white, left-aligned and vertically centred in the 64 x 96
label, of which the middle 64 x 64 is shown) with its code point below.
Frames run left to right, then top to bottom.  --zoom N enlarges the whole
sheet N times (nearest neighbour) for a close look at the pixels.

Needs Pillow (Debian: python3-pil, run with /usr/bin/python3).
"""

import argparse
import sys

from PIL import Image, ImageDraw, ImageFont

FIRST_CODE = 0xE052
LAST_CODE = 0xE0CB
THEME_BLUE = (20, 102, 211)
FONT_PIXELS = 35
LABEL_W, LABEL_H = 64, 96
SHOWN_H = 64  # the middle of the label; the glyph never reaches beyond it
CAPTION_H = 14
COLUMNS = 11
GRID = (200, 200, 200)


def render(font_path, zoom):
    font = ImageFont.truetype(font_path, FONT_PIXELS)
    caption_font = ImageFont.load_default()
    ascent, descent = font.getmetrics()
    codes = list(range(FIRST_CODE, LAST_CODE + 1))
    rows = (len(codes) + COLUMNS - 1) // COLUMNS
    cell_w, cell_h = LABEL_W + 1, SHOWN_H + CAPTION_H + 1
    sheet = Image.new("RGB", (COLUMNS * cell_w + 1, rows * cell_h + 1), "white")
    draw = ImageDraw.Draw(sheet)

    # The label centres the line cell (ascent + descent) vertically.
    line_top = (LABEL_H - (ascent + descent)) // 2 - (LABEL_H - SHOWN_H) // 2
    for index, code in enumerate(codes):
        col, row = index % COLUMNS, index // COLUMNS
        left, top = col * cell_w + 1, row * cell_h + 1
        label = Image.new("RGB", (LABEL_W, SHOWN_H), "white")
        ImageDraw.Draw(label).text((0, line_top), chr(code), font=font, fill=THEME_BLUE)
        sheet.paste(label, (left, top))
        draw.text((left + 2, top + SHOWN_H + 1), "%04X %d" % (code, index), font=caption_font, fill=(90, 90, 90))
    for col in range(COLUMNS + 1):
        draw.line([(col * cell_w, 0), (col * cell_w, sheet.height - 1)], fill=GRID)
    for row in range(rows + 1):
        draw.line([(0, row * cell_h), (sheet.width - 1, row * cell_h)], fill=GRID)
        if row < rows:
            draw.line(
                [(0, row * cell_h + SHOWN_H + 1), (sheet.width - 1, row * cell_h + SHOWN_H + 1)],
                fill=(235, 235, 235),
            )
    if zoom > 1:
        sheet = sheet.resize((sheet.width * zoom, sheet.height * zoom), Image.NEAREST)
    return sheet


def main(argv):
    parser = argparse.ArgumentParser(description="Contact sheet of the spinner frames")
    parser.add_argument("font")
    parser.add_argument("out")
    parser.add_argument("--zoom", type=int, default=1)
    args = parser.parse_args(argv[1:])
    render(args.font, args.zoom).save(args.out, optimize=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
