#!/usr/bin/python3
"""Builds the spinner's icon font: make_font.py OUT.ttf

A TrueType font with the family name "Setup" whose private-use glyphs
U+E052..U+E0CB are the frames of a busy indicator, shown one after another
every 30 ms by the progress window.  A dot appears at the bottom of a circle
and runs clockwise (as seen on screen: bottom, left, top, right); four more
follow at equal time steps, so that up to five chase one another; each leaves
again at the bottom after two laps, in the order they came.  The last frame,
U+E0CB, is empty.

Every dot follows the same path in time: it crawls around the bottom of the
circle and whips over the top, so the group bunches up below and spreads out
above.  The output depends on nothing but this file: the same bytes on every
run (no timestamps).

Needs fontTools only (Debian: python3-fonttools, run with /usr/bin/python3).
"""

import math
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import newTable

UNITS_PER_EM = 2048
ASCENT = 1638
DESCENT = 410  # ascent + descent = one em: a font 35 px high has a 35 px em
ADVANCE = UNITS_PER_EM

FIRST_CODE = 0xE052
LAST_CODE = 0xE0CB
FRAME_COUNT = LAST_CODE - FIRST_CODE + 1  # 122; the last one is empty

DOTS = 5
DOT_STAGGER = 7  # frames between two dots' starts
LAPS = 2
# Each dot is seen for LIFETIME frames; the last dot's last frame is the last
# frame before the empty one.
LIFETIME = FRAME_COUNT - 1 - (DOTS - 1) * DOT_STAGGER
# Speed over the top of the circle relative to the speed at the bottom is
# 1 + 2 * SWING.
SWING = 1.0

# Geometry in font units: the circle sits in the middle of the line cell,
# which is what a vertically centred label centres.
CENTER_X = ADVANCE // 2
CENTER_Y = (ASCENT - DESCENT) // 2
RING_RADIUS = 740  # to the dots' centres, about 12.6 px at 35 px
DOT_RADIUS = 150  # about 5.1 px wide at 35 px

FONT_REVISION = 1.03
# head.created / head.modified: fixed, so that the output is reproducible.
# Seconds since 1904-01-01: 2024-01-01 00:00:00 UTC.
TIMESTAMP = 3786912000


def dot_angle(age):
    """Angle in radians, clockwise on screen from the bottom of the circle,
    of a dot that appeared `age` frames ago.

    The angular speed is c * (1 + SWING * (1 - cos(angle))): slowest at the
    bottom, fastest at the top.  Integrating that gives the closed form below,
    where `phase` runs evenly from 0 to LAPS * 2 pi over the dot's life."""
    phase = 2.0 * math.pi * LAPS * age / LIFETIME
    laps, rest = divmod(phase, 2.0 * math.pi)
    squeeze = 1.0 / math.sqrt(1.0 + 2.0 * SWING)
    # rest / 2 lies in [0, pi), so half does too: no unwrapping needed.
    half = math.atan2(squeeze * math.sin(rest / 2.0), math.cos(rest / 2.0))
    return 2.0 * math.pi * laps + 2.0 * half


def frame_dots(frame):
    """Centres, in font units, of the dots visible in `frame` (0-based)."""
    centres = []
    for dot in range(DOTS):
        age = frame - dot * DOT_STAGGER
        if 0 <= age < LIFETIME:
            angle = dot_angle(age)
            # y grows upwards in the font; clockwise on screen from the
            # bottom means towards the left first.
            x = CENTER_X - RING_RADIUS * math.sin(angle)
            y = CENTER_Y - RING_RADIUS * math.cos(angle)
            centres.append((round(x), round(y)))
    return centres


def draw_dot(pen, cx, cy, radius):
    """A circle as eight quadratic segments whose on-curve points are implied
    (TrueType draws the midpoint of two off-curve points), clockwise as
    TrueType wants filled contours."""
    reach = radius / math.cos(math.pi / 8)
    points = []
    for i in range(8):
        angle = math.pi / 2 - i * math.pi / 4  # from the top, clockwise
        points.append((round(cx + reach * math.cos(angle)), round(cy + reach * math.sin(angle))))
    pen.qCurveTo(*points, None)
    pen.closePath()


def empty_glyph():
    return TTGlyphPen(None).glyph()


def frame_glyph(frame):
    pen = TTGlyphPen(None)
    for cx, cy in frame_dots(frame):
        draw_dot(pen, cx, cy, DOT_RADIUS)
    return pen.glyph()


def notdef_glyph():
    pen = TTGlyphPen(None)
    left, right, bottom, top, stroke = 256, ADVANCE - 256, 0, 1434, 128
    pen.moveTo((left, bottom))
    pen.lineTo((left, top))
    pen.lineTo((right, top))
    pen.lineTo((right, bottom))
    pen.closePath()
    pen.moveTo((left + stroke, bottom + stroke))
    pen.lineTo((right - stroke, bottom + stroke))
    pen.lineTo((right - stroke, top - stroke))
    pen.lineTo((left + stroke, top - stroke))
    pen.closePath()
    return pen.glyph()


def build():
    frame_names = ["uni%04X" % (FIRST_CODE + i) for i in range(FRAME_COUNT)]
    glyph_order = [".notdef", "CR", "space"] + frame_names

    glyphs = {".notdef": notdef_glyph(), "CR": empty_glyph(), "space": empty_glyph()}
    for i, name in enumerate(frame_names):
        glyphs[name] = frame_glyph(i) if i < FRAME_COUNT - 1 else empty_glyph()

    cmap = {0x000D: "CR", 0x0020: "space"}
    cmap.update({FIRST_CODE + i: name for i, name in enumerate(frame_names)})

    fb = FontBuilder(UNITS_PER_EM, isTTF=True)
    fb.setupGlyphOrder(glyph_order)
    fb.setupCharacterMap(cmap)
    fb.setupGlyf(glyphs)
    glyf = fb.font["glyf"]
    metrics = {}
    for name in glyph_order:
        glyph = glyf[name]
        glyph.recalcBounds(glyf)
        metrics[name] = (ADVANCE, getattr(glyph, "xMin", 0))
    fb.setupHorizontalMetrics(metrics)
    fb.setupHorizontalHeader(ascent=ASCENT, descent=-DESCENT, lineGap=0)
    fb.setupNameTable(
        {
            "familyName": "Setup",
            "styleName": "Regular",
            "uniqueFontIdentifier": "Setup Regular 1.03",
            "fullName": "Setup",
            "version": "Version 1.03",
            "psName": "Setup",
            "description": "Frames of a busy indicator at U+E052..U+E0CB",
        }
    )
    fb.setupOS2(
        version=3,
        xAvgCharWidth=ADVANCE,
        fsType=0x0008,  # editable embedding
        achVendID="NONE",
        fsSelection=0x0040,  # regular
        usFirstCharIndex=0x000D,
        usLastCharIndex=LAST_CODE,
        sTypoAscender=ASCENT,
        sTypoDescender=-DESCENT,
        sTypoLineGap=0,
        usWinAscent=ASCENT,
        usWinDescent=DESCENT,
        ulUnicodeRange1=1 << 0,  # Basic Latin (space)
        ulUnicodeRange2=1 << (60 - 32),  # Private Use Area
        # Latin 1 and simplified Chinese: the label asks for the face with the
        # character set of the system's default font, GB2312 on a Chinese
        # system, and GDI's font mapper weighs a charset mismatch above the
        # face name.
        ulCodePageRange1=(1 << 0) | (1 << 18),
        usDefaultChar=0,
        usBreakChar=0x20,
        usMaxContext=0,
    )
    fb.setupPost()
    fb.setupHead(
        unitsPerEm=UNITS_PER_EM,
        fontRevision=FONT_REVISION,
        created=TIMESTAMP,
        modified=TIMESTAMP,
    )
    gasp = newTable("gasp")
    gasp.version = 1
    gasp.gaspRange = {0xFFFF: 0x000F}  # smooth at every size
    fb.font["gasp"] = gasp
    # Keep head.modified as set above instead of the time of saving.
    fb.font.recalcTimestamp = False
    return fb.font


def main(argv):
    if len(argv) != 2:
        sys.stderr.write("usage: make_font.py OUT.ttf\n")
        return 2
    font = build()
    font.save(argv[1])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
