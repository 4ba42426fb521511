"""The front panel: frame, faceplate, printed legends, the fixed knob bodies
and the VU housing. Only what the editor does not draw itself is printed here;
the areas it paints (scales, buttons, preset bar, ANALYZER toggle, level-match
box, meter face) are left plain.
"""

import math

import numpy as np

import knobs
import layout
from layout import PANEL_H, PANEL_W
from raster import (Canvas, Circle, Moved, Rect, RoundRect, Segment, Subtract, draw_text,
                    rgb, shade, text_width)

FRAME = rgb(0x0B1D3A)
FIELD_TOP = rgb(0xD7E4F4)
FIELD_LOW = rgb(0xCCDBEF)
BAND_TOP = rgb(0xBACCE4)
BAND_LOW = rgb(0xB1C4DF)
INK = rgb(0x052E7B)          # the editor's own label colour, so printed and drawn text match
INK_SOFT = rgb(0x3F5F92)
ENGRAVE_DARK = rgb(0x8EA6C8)
ENGRAVE_LIGHT = rgb(0xE4EDF8)
HOUSING_TOP = rgb(0x1A3767)
HOUSING_LOW = rgb(0x0D2146)
CREAM = rgb(0xF4ECD6)
CREAM_LOW = rgb(0xECE0C4)
SHADOW = rgb(0x061227)

# The faceplate sits inside the navy frame; the bottom rim is thinner because
# the ANALYZER toggle hangs at the panel's lower edge, over the drawer it opens.
PLATE = RoundRect(14, 14, PANEL_W - 28, PANEL_H - 21, 28)
BAND_Y = layout.LOWER_BAND_Y

LABEL_Y_LOWER = 706


def _plate_paint(xx, yy):
    t_up = np.clip((yy - 14) / (BAND_Y - 14), 0, 1)
    t_low = np.clip((yy - BAND_Y) / (PANEL_H - 7 - BAND_Y), 0, 1)
    out = np.empty(xx.shape + (4,))
    for ch in range(3):
        up = FIELD_TOP[ch] + (FIELD_LOW[ch] - FIELD_TOP[ch]) * t_up
        low = BAND_TOP[ch] + (BAND_LOW[ch] - BAND_TOP[ch]) * t_low
        # The band edge falls mid-pixel row BAND_Y - 0.5 .. + 0.5: one anti-aliased row.
        w = np.clip(yy - BAND_Y + 0.5, 0, 1)
        out[..., ch] = up * (1 - w) + low * w
    out[..., 3] = 1
    return out


def _vertical(y0, y1, top, bottom):
    def paint(xx, yy):
        t = np.clip((yy - y0) / (y1 - y0), 0, 1)[..., None]
        return np.asarray(top) * (1 - t) + np.asarray(bottom) * t

    return paint


def _frame_and_plate(c):
    c.fill(Rect(0, 0, PANEL_W, PANEL_H), _vertical(0, PANEL_H, shade(FRAME, 0.06), shade(FRAME, -0.15)))
    c.shadow(PLATE, offset=(0, 2), blur=3, colour=rgb(0x000000), alpha=0.55)
    c.fill(PLATE, _plate_paint)
    # Rolled edge of the plate: light catching the top rim, a darker lower rim.
    c.fill(Subtract(PLATE, Moved(PLATE, (0, 2.0))), (1, 1, 1, 1), alpha=0.6)
    c.fill(Subtract(PLATE, Moved(PLATE, (0, -2.0))), SHADOW, alpha=0.35)
    c.stroke(PLATE, 1.2, rgb(0x06142C), alpha=0.9)
    # The step between the field and the darker band.
    c.fill(Rect(16, BAND_Y - 1, PANEL_W - 32, 1.4), ENGRAVE_DARK, alpha=0.9)
    c.fill(Rect(16, BAND_Y + 0.4, PANEL_W - 32, 1.2), ENGRAVE_LIGHT, alpha=0.55)


def _engraved_vline(c, x, y0, y1):
    c.fill(Segment(x, y0, x, y1, 1.6), ENGRAVE_DARK, alpha=0.85)
    c.fill(Segment(x + 1.6, y0, x + 1.6, y1, 1.2), ENGRAVE_LIGHT, alpha=0.7)


def _screw(c, cx, cy, slot_angle):
    r = 12.0
    c.fill(Circle(cx, cy, r + 2.0), SHADOW, alpha=0.3, feather=2.5)
    head = Circle(cx, cy, r)

    def metal(xx, yy):
        # Domed head lit from above: bright cap fading to a dark lower rim.
        t = np.clip((yy - cy) / r, -1, 1)
        d = np.clip(np.hypot(xx - cx, yy - cy) / r, 0, 1)
        v = 0.80 - 0.28 * t - 0.22 * d ** 3
        out = np.empty(xx.shape + (4,))
        for ch, tint in enumerate((0.96, 0.98, 1.02)):
            out[..., ch] = np.clip(v * tint, 0, 1)
        out[..., 3] = 1
        return out

    c.fill(head, metal)
    c.stroke(head, 1.0, rgb(0x3C4A5E), alpha=0.7)
    for a in (slot_angle, slot_angle + math.pi / 2):
        dx, dy = math.cos(a) * 6.0, math.sin(a) * 6.0
        c.fill(Segment(cx - dx, cy - dy + 0.9, cx + dx, cy + dy + 0.9, 1.9), (1, 1, 1, 1), alpha=0.5)
        c.fill(Segment(cx - dx, cy - dy, cx + dx, cy + dy, 1.9), rgb(0x3A4558), alpha=0.85)


def _screws(c):
    for (x, y), a in zip(((40, 40), (PANEL_W - 40, 40), (40, PANEL_H - 38), (PANEL_W - 40, PANEL_H - 38)),
                         (0.21, 1.02, 0.63, -0.35)):
        _screw(c, x, y, a)


def _legends(c):
    # Title block at the top centre.
    draw_text(c, "KORVANE", "ExtraBold", 62, PANEL_W / 2, 76, INK, tracking=0.34)
    sub = "STEREO FET COMPRESSOR"
    draw_text(c, sub, "SemiBold", 16, PANEL_W / 2, 124, INK_SOFT, tracking=0.5)
    half = text_width(sub, "SemiBold", 16, 0.5) / 2
    for sign in (-1, 1):
        x0 = PANEL_W / 2 + sign * (half + 22)
        x1 = PANEL_W / 2 + sign * (half + 130)
        c.fill(Segment(x0, 124, x1, 124, 2.0), INK_SOFT, alpha=0.55)

    # Legends over the knobs and switch groups; each is centred on its control.
    for text, x, y in (("INPUT", 272.5, 150), ("OUTPUT", 682.5, 150)):
        draw_text(c, text, "Bold", 30, x, y, INK, tracking=0.16)
    for text, x in (("Attack", 1072.5), ("Release", 1372.5)):
        draw_text(c, text, "SemiBold", 29, x, 255, INK, tracking=0.02)
    for text, x in (("Stereo", 619.0), ("Mode", 910.5), ("Sidechain", 1227.5), ("Filter Hz", 1528.0)):
        draw_text(c, text, "SemiBold", 28, x, LABEL_Y_LOWER, INK, tracking=0.02)
    draw_text(c, "DRY / WET", "Bold", 26, 2111.0, LABEL_Y_LOWER, INK, tracking=0.08)
    draw_text(c, "RATIO", "Bold", 18, 1633.0, 117, INK, tracking=0.22, alpha=0.85)


def _wordmark(c):
    """Maker's mark at the lower left, below the preset bar."""
    cx, cy = 98.0, 857.0
    c.fill(Circle(cx, cy, 33), INK)
    c.fill(Circle(cx, cy, 27.5), BAND_TOP)
    # A damped wave through the ring: the maker's sign.
    pts = []
    for i in range(61):
        t = i / 60
        x = cx - 21 + 42 * t
        pts.append((x, cy - 13 * math.sin(t * 2 * math.pi * 1.5) * math.exp(-1.6 * t)))
    for a, b in zip(pts, pts[1:]):
        c.fill(Segment(a[0], a[1], b[0], b[1], 4.2), INK)
    name_w = text_width("DRAVELLO", "ExtraBold", 40, 0.16)
    draw_text(c, "DRAVELLO", "ExtraBold", 40, 150, 843, INK, anchor=0.0, tracking=0.16)
    # "SOUND" underneath, with a rule running out to the end of the name.
    sound_w = text_width("SOUND", "SemiBold", 17, 0.42)
    draw_text(c, "SOUND", "SemiBold", 17, 152, 884, INK, anchor=0.0, tracking=0.42)
    c.fill(Segment(152 + sound_w + 16, 884, 150 + name_w - 6, 884, 2.2), INK)


def _vu_housing(c):
    x, y, w, h = layout.VU_HOUSING
    box = RoundRect(x, y, w, h, 24)
    c.shadow(box, offset=(0, 8), blur=9, colour=SHADOW, alpha=0.45)
    c.shadow(box, offset=(0, 2), blur=2, colour=SHADOW, alpha=0.5)
    c.fill(box, _vertical(y, y + h, HOUSING_TOP, HOUSING_LOW))
    c.fill(Subtract(box, Moved(box, (0, 2.0))), (1, 1, 1, 1), alpha=0.28)
    c.stroke(box, 1.2, rgb(0x040C1E), alpha=0.9)

    fx, fy, fw, fh = layout.VU_FACE
    bezel = RoundRect(fx - 8, fy - 8, fw + 16, fh + 16, 10)
    c.fill(Subtract(Moved(bezel, (0, 1.5)), bezel), (1, 1, 1, 1), alpha=0.2)  # lower lip catches light
    c.fill(bezel, _vertical(fy - 8, fy + fh + 8, rgb(0x050D1F), rgb(0x0A1730)))
    face = Rect(fx, fy, fw, fh)

    def cream(xx, yy):
        t = np.clip((yy - fy) / fh, 0, 1)
        # Gentle vignette towards the sides, as under a meter window.
        u = np.clip(np.abs(xx - (fx + fw / 2)) / (fw / 2), 0, 1)
        # Warm lamp light from behind the lower middle of the face.
        glow = np.clip(1 - np.hypot((xx - (fx + fw / 2)) / 260, (yy - (fy + fh)) / 190), 0, 1) ** 2
        out = np.empty(xx.shape + (4,))
        for ch, warmth in enumerate((1.0, 0.75, 0.3)):
            base = CREAM[ch] + (CREAM_LOW[ch] - CREAM[ch]) * t
            out[..., ch] = np.clip(base * (1 - 0.035 * u ** 4) + 0.05 * warmth * glow, 0, 1)
        out[..., 3] = 1
        return out

    c.fill(face, cream)
    # The window frame's shadow falls a few pixels onto the top of the face.
    c.fill(face, _vertical(fy, fy + 16, (0.15, 0.1, 0.02, 0.16), (0.15, 0.1, 0.02, 0.0)))
    draw_text(c, "METER", "Bold", 15, layout.VU_PIVOT[0], 398, rgb(0x9DB8E2), tracking=0.35)


def render():
    c = Canvas(PANEL_W, PANEL_H)
    _frame_and_plate(c)
    for x in (468.0, 763.0, 1034.0, 1986.0):
        _engraved_vline(c, x, 652, 960)
    _screws(c)
    for name in ("input", "output"):
        knobs.panel_knob_body(c, layout.KNOBS[name][0], layout.BIG_BODY_RADIUS)
    for name in ("attack", "release"):
        knobs.panel_knob_body(c, layout.KNOBS[name][0], layout.MEDIUM_BODY_RADIUS)
    _vu_housing(c)
    _legends(c)
    _wordmark(c)
    return c
