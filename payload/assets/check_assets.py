#!/usr/bin/python3
"""Checks the generated assets against what the program relies on:
check_assets.py [--font FONT.ttf] [--images DIR] [--same-as DIR] [--icon APP.ico]

--font    the spinner font: character maps (3,1) and (0,3) hold exactly
          U+000D, U+0020 and U+E052..U+E0CB; TrueType outlines at 2048 units
          per em; embedding permission (OS/2 fsType) 8; family and full name
          "Setup"; U+E0CB is empty and every other frame holds one to five
          dots.
--images  the button images: each PNG is 8-bit RGBA, not interlaced, of its
          size; the opaque ones are fully opaque; fills and borders have
          their colours.
--same-as a second image directory (for example fresh output of
          make_images.py) whose images must have the same pixels.
--icon    the application icon: 128, 64, 48, 32, 24 and 16 px, 32 bits.

Prints every failure and exits with 1 if there was one.
Needs fontTools and Pillow (run with /usr/bin/python3).
"""

import argparse
import os
import struct
import sys
import zlib

FIRST_CODE = 0xE052
LAST_CODE = 0xE0CB
FONT_CODES = {0x000D, 0x0020} | set(range(FIRST_CODE, LAST_CODE + 1))

THEME_BLUE = (0x14, 0x66, 0xD3, 0xFF)
WIDE = (84, 28)
# name: (width, height, opaque, colour of the outermost pixels, fill colour
# at a point inside that no label or cross touches)
IMAGES = {
    "CloseImage": (30, 30, True, (0x14, 0x66, 0xD3, 0xFF), (0x14, 0x66, 0xD3, 0xFF), (3, 3)),
    "CloseHotImage": (30, 30, False, (0xAC, 0x2A, 0x02, 204), (0xAC, 0x2A, 0x02, 204), (3, 3)),
    "ExitImage": WIDE + (True, THEME_BLUE, (0xFF, 0xFF, 0xFF, 0xFF), (4, 4)),
    "ExitHoverImage": WIDE + (True, THEME_BLUE, (0xDF, 0xF3, 0xFF, 0xFF), (4, 4)),
    "ExitPressedImage": WIDE + (True, THEME_BLUE, (0x6A, 0xC5, 0xFF, 0xFF), (4, 4)),
    "ConfirmImage": WIDE + (True, THEME_BLUE, (0xFF, 0xFF, 0xFF, 0xFF), (4, 4)),
    "ConfirmHoverImage": WIDE + (True, THEME_BLUE, (0xDF, 0xF3, 0xFF, 0xFF), (4, 4)),
    "ConfirmPressedImage": WIDE + (True, THEME_BLUE, (0x6A, 0xC5, 0xFF, 0xFF), (4, 4)),
    "BrowseImage": (59, 22, True, THEME_BLUE, (0xFF, 0xFF, 0xFF, 0xFF), (4, 4)),
}
ICON_SIZES = [128, 64, 48, 32, 24, 16]


class Checker:
    def __init__(self):
        self.failures = 0

    def expect(self, condition, what):
        if not condition:
            self.failures += 1
            print("FAIL: " + what)
        return condition


def check_font(path, c):
    from fontTools.ttLib import TTFont

    font = TTFont(path)
    c.expect("glyf" in font, "%s: no TrueType outlines (glyf)" % path)
    c.expect(font["head"].unitsPerEm == 2048, "%s: unitsPerEm %d, expected 2048" % (path, font["head"].unitsPerEm))
    c.expect(font["OS/2"].fsType == 8, "%s: fsType %d, expected 8" % (path, font["OS/2"].fsType))

    for platform, encoding in ((3, 1), (0, 3)):
        table = font["cmap"].getcmap(platform, encoding)
        if not c.expect(table is not None, "%s: no cmap (%d,%d)" % (path, platform, encoding)):
            continue
        c.expect(table.format == 4, "%s: cmap (%d,%d) has format %d, expected 4" % (path, platform, encoding, table.format))
        codes = set(table.cmap)
        extra, missing = sorted(codes - FONT_CODES), sorted(FONT_CODES - codes)
        c.expect(
            not extra and not missing,
            "%s: cmap (%d,%d) extra %s missing %s"
            % (path, platform, encoding, [hex(x) for x in extra], [hex(x) for x in missing]),
        )

    names = font["name"]
    for name_id in (1, 4):
        records = [n for n in names.names if n.nameID == name_id]
        c.expect(any(n.platformID == 3 for n in records), "%s: no Windows name record %d" % (path, name_id))
        for record in records:
            c.expect(
                record.toUnicode() == "Setup",
                "%s: name %d (platform %d) is %r, expected 'Setup'" % (path, name_id, record.platformID, record.toUnicode()),
            )

    cmap = font.getBestCmap()
    glyf = font["glyf"]
    for code in range(FIRST_CODE, LAST_CODE + 1):
        name = cmap.get(code)
        if name is None:
            continue  # reported with the cmap
        contours = glyf[name].numberOfContours
        if code == LAST_CODE:
            c.expect(contours == 0, "%s: U+%04X should be empty, has %d contours" % (path, code, contours))
        else:
            c.expect(1 <= contours <= 5, "%s: U+%04X has %d contours, expected 1 to 5 dots" % (path, code, contours))


def png_header(data):
    """(width, height, bit depth, colour type, interlace) from IHDR."""
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        return None
    length = struct.unpack(">I", data[8:12])[0]
    body = data[16 : 16 + length]
    crc = struct.unpack(">I", data[16 + length : 20 + length])[0]
    if length != 13 or zlib.crc32(b"IHDR" + body) != crc:
        return None
    width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
    return width, height, depth, colour, interlace


def check_images(directory, c):
    from PIL import Image

    for name, (width, height, opaque, edge, fill, inside) in IMAGES.items():
        path = os.path.join(directory, name + ".png")
        if not c.expect(os.path.isfile(path), "%s: missing" % path):
            continue
        with open(path, "rb") as f:
            header = png_header(f.read())
        if not c.expect(header is not None, "%s: not a PNG with a valid IHDR" % path):
            continue
        w, h, depth, colour, interlace = header
        c.expect((w, h) == (width, height), "%s: %dx%d, expected %dx%d" % (path, w, h, width, height))
        c.expect(depth == 8 and colour == 6, "%s: bit depth %d colour type %d, expected 8-bit RGBA" % (path, depth, colour))
        c.expect(interlace == 0, "%s: interlaced" % path)

        image = Image.open(path).convert("RGBA")
        if opaque:
            low, _ = image.getchannel("A").getextrema()
            c.expect(low == 255, "%s: not fully opaque (alpha down to %d)" % (path, low))
        border = [(x, 0) for x in range(w)] + [(x, h - 1) for x in range(w)]
        border += [(0, y) for y in range(h)] + [(w - 1, y) for y in range(h)]
        wrong = [p for p in border if image.getpixel(p) != edge]
        c.expect(not wrong, "%s: %d edge pixels differ from %s, e.g. at %s" % (path, len(wrong), edge, wrong[:1]))
        c.expect(image.getpixel(inside) == fill, "%s: fill %s, expected %s" % (path, image.getpixel(inside), fill))


def check_same_pixels(directory, reference, c):
    from PIL import Image

    for name in IMAGES:
        a, b = os.path.join(directory, name + ".png"), os.path.join(reference, name + ".png")
        if not (os.path.isfile(a) and os.path.isfile(b)):
            c.expect(False, "%s or %s: missing" % (a, b))
            continue
        same = Image.open(a).convert("RGBA").tobytes() == Image.open(b).convert("RGBA").tobytes()
        c.expect(same, "%s: pixels differ from %s (regenerate with make_images.py)" % (a, b))


def check_icon(path, c):
    with open(path, "rb") as f:
        data = f.read()
    reserved, kind, count = struct.unpack("<HHH", data[:6])
    if not c.expect(reserved == 0 and kind == 1, "%s: not an icon file" % path):
        return
    sizes = []
    for i in range(count):
        w, h, _, _, planes, bits, length, offset = struct.unpack("<BBBBHHII", data[6 + 16 * i : 22 + 16 * i])
        size = w or 256
        sizes.append(size)
        c.expect(w == h and bits == 32, "%s: entry %d is %dx%d at %d bits" % (path, i, w, h, bits))
        c.expect(offset + length <= len(data), "%s: entry %d runs past the end" % (path, i))
        blob = data[offset : offset + length]
        if blob[:8] == b"\x89PNG\r\n\x1a\n":
            continue
        hsize, bw, bh, _, bbits = struct.unpack("<IiiHH", blob[:16])
        c.expect(
            hsize == 40 and bw == size and bh == 2 * size and bbits == 32,
            "%s: entry %d bitmap header %d %dx%d %d bits" % (path, i, hsize, bw, bh, bbits),
        )
        mask_stride = ((size + 31) // 32) * 4
        c.expect(length == 40 + size * size * 4 + mask_stride * size, "%s: entry %d has %d bytes" % (path, i, length))
    c.expect(sorted(sizes) == sorted(ICON_SIZES), "%s: sizes %s, expected %s" % (path, sizes, ICON_SIZES))


def main(argv):
    parser = argparse.ArgumentParser(description="Check the generated assets")
    parser.add_argument("--font")
    parser.add_argument("--images")
    parser.add_argument("--same-as")
    parser.add_argument("--icon")
    args = parser.parse_args(argv[1:])
    if not (args.font or args.images or args.icon):
        parser.error("nothing to check")
    c = Checker()
    if args.font:
        check_font(args.font, c)
    if args.images:
        check_images(args.images, c)
        if args.same_as:
            check_same_pixels(args.images, args.same_as, c)
    if args.icon:
        check_icon(args.icon, c)
    if c.failures:
        print("%d check(s) failed" % c.failures)
        return 1
    print("assets OK")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
