#!/usr/bin/python3
"""Copies an OpenType font with cubic (CFF) outlines as a TrueType font with
quadratic outlines, everything else (metrics, kerning, names) unchanged.

    /usr/bin/python3 tools/skin/otf_to_ttf.py Inter-Regular.otf Inter.ttf

The editor draws every text as glyph outlines of an embedded typeface. Debian
ships Inter only with CFF outlines, and JUCE's Windows memory-font path reads
glyph outlines through GDI as line and quadratic segments only, dropping the
cubic ones a CFF font yields; TrueType outlines read the same on every
platform. Curves are approximated to within a thousandth of an em, far below
a device pixel at any size the editor uses.
"""

import sys

from fontTools.pens.cu2quPen import Cu2QuPen
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTFont, newTable

MAX_ERROR_EM = 0.001


def convert(src, dst):
    # Keep the source's time stamp: the same input gives the same bytes.
    font = TTFont(src, recalcTimestamp=False)
    if "CFF " not in font:
        raise SystemExit("%s has no CFF outlines to convert" % src)
    order = font.getGlyphOrder()
    glyphs = font.getGlyphSet()
    max_error = MAX_ERROR_EM * font["head"].unitsPerEm

    glyf = newTable("glyf")
    glyf.glyphOrder = order
    glyf.glyphs = {}
    for name in order:
        pen = TTGlyphPen(glyphs)
        # CFF outer contours run counter-clockwise, TrueType ones clockwise.
        glyphs[name].draw(Cu2QuPen(pen, max_error, reverse_direction=True))
        glyf[name] = pen.glyph()

    del font["CFF "]
    if "VORG" in font:
        del font["VORG"]
    font["glyf"] = glyf
    font["loca"] = newTable("loca")
    font.sfntVersion = "\x00\x01\x00\x00"
    font["head"].glyphDataFormat = 0

    maxp = font["maxp"]
    maxp.tableVersion = 0x00010000
    for field in ("maxTwilightPoints", "maxStorage", "maxFunctionDefs", "maxInstructionDefs",
                  "maxStackElements", "maxSizeOfInstructions", "maxComponentElements",
                  "maxComponentDepth"):
        setattr(maxp, field, 0)
    maxp.maxZones = 1

    post = font["post"]
    post.formatType = 2.0
    post.extraNames = []
    post.mapping = {}
    post.glyphOrder = order

    font.save(dst)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        raise SystemExit("usage: otf_to_ttf.py SOURCE.otf DEST.ttf")
    convert(sys.argv[1], sys.argv[2])
