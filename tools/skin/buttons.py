"""Button faces: lit and unlit pictures of every switch.

The ratio and meter keys carry no words (the editor prints their labels), so
their faces are centred on the image centre where that label lands. The lit
pills use the editor's own navy-blue family so they sit with its ANALYZER and
span pills.
"""

import numpy as np

import layout
from raster import Canvas, Circle, RoundRect, draw_text, rgb, shade

NAVY = rgb(0x052E7B)
PALE = rgb(0xE2EEFC)
LIT_TOP = rgb(0x2A64C8)
LIT_BOTTOM = rgb(0x0A3A8C)
LIT_TEXT = rgb(0xEEF4FF)
SLATE_TOP = rgb(0x465368)
SLATE_BOTTOM = rgb(0x262F3F)
SHADOW = rgb(0x061227)


def _vertical(y0, y1, top, bottom):
    def paint(xx, yy):
        t = np.clip((yy - y0) / max(y1 - y0, 1e-9), 0, 1)[..., None]
        return np.asarray(top) * (1 - t) + np.asarray(bottom) * t

    return paint


def _key(name, lit, shadow):
    """Rounded key, 128 x 71: the ratio keys sit flat, the meter keys cast a shadow."""
    w, h = layout.IMAGES[name]
    c = Canvas(w, h)
    face = RoundRect(6, 6, w - 12, h - 13, 12)
    lip = RoundRect(6, 9, w - 12, h - 13, 12)
    if shadow:
        c.shadow(lip, offset=(0, 3), blur=2.6, colour=SHADOW, alpha=0.55)
    else:
        c.shadow(lip, offset=(0, 1), blur=1.2, colour=SHADOW, alpha=0.35)
    if lit:
        top, bottom, edge = LIT_TOP, LIT_BOTTOM, rgb(0x062466)
    else:
        top, bottom, edge = rgb(0xF1F6FD), rgb(0xD2E0F3), rgb(0x6F8DB8)
    # The key's side shows below its face: a darker lip a few pixels deep.
    c.fill(lip, shade(bottom, -0.35))
    c.fill(face, _vertical(6, h - 7, top, bottom))
    c.stroke(face, 1.5, edge, alpha=0.9)
    # A soft sheen across the upper half of the face.
    c.fill(RoundRect(10, 8, w - 20, (h - 13) * 0.42, 9),
           _vertical(8, 8 + (h - 13) * 0.42, (1, 1, 1, 0.22 if lit else 0.5), (1, 1, 1, 0.0)))
    if lit:
        # Lit keys glow faintly from within.
        c.fill(RoundRect(12, 14, w - 24, h - 29, 10), (0.45, 0.7, 1.0, 1.0), alpha=0.12, feather=6)
    return c


def _pill(name, word, lit):
    """Pill switch with its word: blue and lit, or a navy outline on pale."""
    w, h = layout.IMAGES[name]
    c = Canvas(w, h)
    pill = RoundRect(3, 3, w - 6, h - 8, (h - 8) / 2)
    c.shadow(pill, offset=(0, 2), blur=1.8, colour=SHADOW, alpha=0.4 if lit else 0.25)
    if lit:
        c.fill(pill, _vertical(3, h - 5, LIT_TOP, LIT_BOTTOM))
        c.fill(RoundRect(10, 5, w - 20, (h - 8) * 0.45, (h - 8) * 0.22),
               _vertical(5, 5 + (h - 8) * 0.45, (1, 1, 1, 0.20), (1, 1, 1, 0.0)))
        c.stroke(pill, 2.0, rgb(0x052466))
        ink = LIT_TEXT
    else:
        c.fill(pill, _vertical(3, h - 5, rgb(0xEAF2FD), rgb(0xD9E6F7)))
        c.stroke(RoundRect(4, 4, w - 8, h - 10, (h - 10) / 2), 2.0, NAVY)
        ink = NAVY
    draw_text(c, word, "Bold", 19, w / 2, (h - 5) / 2 + 0.5, ink, tracking=0.08)
    return c


def _bypass(lit):
    """Bypass: white on dark slate with a red lamp when lit, navy outline when not.

    The lit picture is 4 pixels larger for a faint red halo round the key.
    """
    name = "bypass_on.png" if lit else "bypass_off.png"
    w, h = layout.IMAGES[name]
    c = Canvas(w, h)
    inset = 2 if lit else 0
    key = RoundRect(inset + 3, inset + 3, 161, 58, 18)
    kx, ky, kw, kh = 3 + inset, 3 + inset, 161, 58
    lamp = (kx + 30, ky + kh / 2)
    text_x = kx + kw / 2 + 13
    if lit:
        c.fill(RoundRect(1, 1, w - 2, h - 2, 21), rgb(0xE0413A), alpha=0.28, feather=3)
        c.shadow(key, offset=(0, 2), blur=2, colour=SHADOW, alpha=0.5)
        c.fill(key, _vertical(ky, ky + kh, SLATE_TOP, SLATE_BOTTOM))
        c.fill(RoundRect(kx + 7, ky + 2, kw - 14, kh * 0.42, 14),
               _vertical(ky + 2, ky + 2 + kh * 0.42, (1, 1, 1, 0.14), (1, 1, 1, 0.0)))
        c.stroke(key, 1.6, rgb(0x151B26))
        c.fill(Circle(*lamp, 12), rgb(0xFF5A4A), alpha=0.35, feather=6)
        c.fill(Circle(*lamp, 6.5), _lamp(lamp, rgb(0xFFD1C4), rgb(0xE8332A)))
        draw_text(c, "Bypass", "SemiBold", 24, text_x, ky + kh / 2, rgb(0xFFFFFF))
    else:
        c.shadow(key, offset=(0, 2), blur=1.8, colour=SHADOW, alpha=0.25)
        c.fill(key, _vertical(ky, ky + kh, rgb(0xEAF2FD), rgb(0xD9E6F7)))
        c.stroke(RoundRect(kx + 1, ky + 1, kw - 2, kh - 2, 17), 2.0, NAVY)
        c.fill(Circle(*lamp, 6.5), _lamp(lamp, rgb(0x9A8C8F), rgb(0x5A4A50)))
        c.stroke(Circle(*lamp, 6.5), 1.2, rgb(0x3A3040), alpha=0.6)
        draw_text(c, "Bypass", "SemiBold", 24, text_x, ky + kh / 2, NAVY)
    return c


def _lamp(centre, hot, rim):
    cx, cy = centre

    def paint(xx, yy):
        t = np.clip(np.hypot(xx - cx, yy - cy + 1.5) / 6.5, 0, 1)[..., None]
        return np.asarray(hot) * (1 - t) + np.asarray(rim) * t

    return paint


def render_all():
    """name -> Canvas for every button image."""
    out = {}
    for lit in (True, False):
        suffix = "_on.png" if lit else "_off.png"
        out["ratio" + suffix] = _key("ratio" + suffix, lit, shadow=False)
        out["vu" + suffix] = _key("vu" + suffix, lit, shadow=True)
        out["bypass" + suffix] = _bypass(lit)
        for stem, word in (("linked", "LINKED"), ("hf", "HF MAKEUP"), ("punch", "PUNCH"),
                           ("filter", "FILTER"), ("ext", "EXTERNAL")):
            out[stem + suffix] = _pill(stem + suffix, word, lit)
    return out
