#!/usr/bin/python3
"""Draws the main window's button images: make_images.py OUTDIR

Writes CloseImage.png, CloseHotImage.png, ExitImage.png, ExitHoverImage.png,
ExitPressedImage.png, ConfirmImage.png, ConfirmHoverImage.png,
ConfirmPressedImage.png and BrowseImage.png into OUTDIR, all 8-bit RGBA,
not interlaced.  The committed copies in images/ are this script's output.

Labels use WenQuanYi Micro Hei (Debian: fonts-wqy-microhei), anti-aliased.
Needs Pillow (Debian: python3-pil, run with /usr/bin/python3).
"""

import os
import sys

from PIL import Image, ImageDraw, ImageFont

CJK_FONT = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc"
THEME_BLUE = (0x14, 0x66, 0xD3)
WHITE = (0xFF, 0xFF, 0xFF)
SUPERSAMPLE = 16

# name: (fill, label colour)
WIDE_STATES = {
    "": ((0xFF, 0xFF, 0xFF), THEME_BLUE),
    "Hover": ((0xDF, 0xF3, 0xFF), THEME_BLUE),
    "Pressed": ((0x6A, 0xC5, 0xFF), WHITE),
}
WIDE_LABELS = {"Exit": "退出", "Confirm": "确定"}
WIDE_SIZE = (84, 28)
WIDE_FONT_PX = 14

BROWSE_SIZE = (59, 22)
BROWSE_FONT_PX = 12
BROWSE_LEFT = 16

CLOSE_SIZE = 30
CLOSE_ARM = 5.0  # half the cross's width and height, in pixels
CLOSE_STROKE = 1.3


def blend(under, over, coverage):
    """Straight (r, g, b, a) colour of a pixel that `over` covers by
    `coverage` (0..1) and `under` fills the rest of: the two are mixed in
    premultiplied form, so a fully covered pixel is exactly `over`, alpha
    included."""
    ua, oa = under[3] / 255.0 * (1.0 - coverage), over[3] / 255.0 * coverage
    alpha = ua + oa
    if alpha <= 0:
        return (0, 0, 0, 0)
    rgb = tuple(round((over[i] * oa + under[i] * ua) / alpha) for i in range(3))
    return rgb + (round(alpha * 255),)


def paint(image, mask, colour):
    """Lays `colour` (RGBA) over `image` wherever the L-mode `mask` covers it."""
    pixels = image.load()
    cover = mask.load()
    for y in range(image.height):
        for x in range(image.width):
            c = cover[x, y]
            if c:
                pixels[x, y] = blend(pixels[x, y], colour, c / 255.0)


def text_mask(size, text, font_px, left=None, gap_chars=0.0):
    """Mask of `text` set in the CJK font: characters `gap_chars` character
    widths apart, centred horizontally (or starting with ink at `left`), and
    with the ink centred vertically.  Each character is placed on whole
    pixels, so FreeType's hinting keeps its strokes sharp."""
    font = ImageFont.truetype(CJK_FONT, font_px, index=0)
    step = font_px * (1.0 + gap_chars)
    width = round(font_px + step * (len(text) - 1))
    canvas = Image.new("L", (width + 2 * font_px, 3 * font_px), 0)
    draw = ImageDraw.Draw(canvas)
    for i, ch in enumerate(text):
        draw.text((font_px + round(i * step), font_px), ch, font=font, fill=255)
    x0, y0, x1, y1 = canvas.getbbox()
    ink = canvas.crop((x0, y0, x1, y1))
    mask = Image.new("L", size, 0)
    if left is None:
        left = (size[0] - ink.width) // 2
    top = (size[1] - ink.height) // 2
    mask.paste(ink, (left, top))
    return mask


def bordered(size, fill):
    image = Image.new("RGBA", size, fill + (255,))
    ImageDraw.Draw(image).rectangle([0, 0, size[0] - 1, size[1] - 1], outline=THEME_BLUE + (255,))
    return image


def wide_button(text, fill, ink):
    image = bordered(WIDE_SIZE, fill)
    paint(image, text_mask(WIDE_SIZE, text, WIDE_FONT_PX, gap_chars=1.0), ink + (255,))
    return image


def browse_button():
    image = bordered(BROWSE_SIZE, WHITE)
    paint(image, text_mask(BROWSE_SIZE, "浏览", BROWSE_FONT_PX, left=BROWSE_LEFT), THEME_BLUE + (255,))
    return image


def cross_mask():
    """Anti-aliased diagonal cross centred in the close button: two bars
    drawn SUPERSAMPLE times larger and averaged down."""
    s = SUPERSAMPLE
    big = Image.new("L", (CLOSE_SIZE * s, CLOSE_SIZE * s), 0)
    draw = ImageDraw.Draw(big)
    c = CLOSE_SIZE / 2.0
    h = CLOSE_STROKE / 2.0 / 2**0.5  # half stroke, projected on an axis
    a = CLOSE_ARM
    for sign in (1, -1):
        # A bar from (c - a, c - sign a) to (c + a, c + sign a), square ends.
        corners = [
            (c - a - h, c - sign * (a - h)),
            (c - a + h, c - sign * (a + h)),
            (c + a + h, c + sign * (a - h)),
            (c + a - h, c + sign * (a + h)),
        ]
        draw.polygon([(x * s, y * s) for x, y in corners], fill=255)
    return big.resize((CLOSE_SIZE, CLOSE_SIZE), Image.BOX)


def close_button(fill, cross):
    image = Image.new("RGBA", (CLOSE_SIZE, CLOSE_SIZE), fill)
    paint(image, cross_mask(), cross)
    return image


def images():
    result = {
        "CloseImage": close_button((0x14, 0x66, 0xD3, 255), (0xD0, 0xE0, 0xF6, 255)),
        "CloseHotImage": close_button((0xAC, 0x2A, 0x02, 204), (0xF1, 0xD8, 0xD5, 245)),
    }
    for name, text in WIDE_LABELS.items():
        for state, (fill, ink) in WIDE_STATES.items():
            result[name + state + "Image"] = wide_button(text, fill, ink)
    result["BrowseImage"] = browse_button()
    return result


def main(argv):
    if len(argv) != 2:
        sys.stderr.write("usage: make_images.py OUTDIR\n")
        return 2
    os.makedirs(argv[1], exist_ok=True)
    for name, image in images().items():
        image.save(os.path.join(argv[1], name + ".png"), optimize=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
