"""A half-size picture of the whole editor at its default settings, to check
by eye that every sprite, button and printed legend lines up.

The editor's own drawing (scales, meter scale, preset bar, ANALYZER toggle,
key labels) is sketched here from the same numbers it uses, in the same
colours; it is an aid for whoever edits the skin, not shipped.
"""

import math

import numpy as np
from PIL import Image

import layout
from raster import Canvas, Circle, Polygon, Rect, RoundRect, Segment, draw_text, rgb, text_width

ARC = rgb(0x8CA9CE)
DOT = rgb(0x6C8AB0)
SCALE_INK = rgb(0x052E7B)
TICK = rgb(0x0D2D73)
VU_INK = rgb(0x26231D)
VU_RED = rgb(0xB3261E)
NEEDLE = rgb(0x141414)

# Parameter defaults as knob proportions; scfhz is logarithmic 53.1 .. 2000 Hz.
DEFAULTS = {
    "input": 0.199982, "output": 0.625916, "attack": 0.5, "release": 0.665955,
    "scfhz": math.log(200 / 53.1) / math.log(2000 / 53.1), "extdb": 0.5, "mix": 1.0,
}
DISABLED = {"scfhz", "extdb"}   # "scf" and "ext" are off by default
LIT = {"ratio0", "meter0", "link"}


def _text_size(height):
    """The editor's text heights are ascent + descent; Inter's is 1.21 em."""
    return height / 1.21


class Arc:
    """Stroke along a circle between two clockwise angles, with round ends."""

    def __init__(self, centre, radius, a0, a1, width):
        self.c, self.r, self.a0, self.a1, self.hw = centre, radius, a0, a1, width / 2
        cx, cy = centre
        self.bbox = (cx - radius - width, cy - radius - width, cx + radius + width, cy + radius + width)
        self.ends = [layout.polar(centre, radius, a0), layout.polar(centre, radius, a1)]

    def sdf(self, xx, yy):
        dx, dy = xx - self.c[0], yy - self.c[1]
        rel = np.mod(np.arctan2(dx, -dy) - self.a0, 2 * math.pi)
        on = rel <= self.a1 - self.a0
        ring = np.abs(np.hypot(dx, dy) - self.r)
        cap = np.minimum.reduce([np.hypot(xx - ex, yy - ey) for ex, ey in self.ends])
        return np.where(on, ring, cap) - self.hw


def _place(c, sprite, pivot, centre, angle, alpha=1.0):
    """Draw a sprite rotated by angle about its pivot, pivot on centre (bilinear)."""
    r = math.hypot(max(pivot[0], sprite.w - pivot[0]), max(pivot[1], sprite.h - pivot[1])) + 2
    win = c.window((centre[0] - r, centre[1] - r, centre[0] + r, centre[1] + r))
    sl, xx, yy = win
    co, si = math.cos(angle), math.sin(angle)
    vx, vy = xx - centre[0], yy - centre[1]
    sx = pivot[0] + vx * co + vy * si - 0.5
    sy = pivot[1] - vx * si + vy * co - 0.5
    x0, y0 = np.floor(sx).astype(int), np.floor(sy).astype(int)
    fx, fy = (sx - x0)[..., None], (sy - y0)[..., None]
    src = np.pad(sprite.px, ((1, 1), (1, 1), (0, 0)))

    def at(ix, iy):
        ok = (ix >= -1) & (ix <= sprite.w) & (iy >= -1) & (iy <= sprite.h)
        v = src[np.clip(iy + 1, 0, sprite.h + 1), np.clip(ix + 1, 0, sprite.w + 1)]
        return v * ok[..., None]

    s = (at(x0, y0) * (1 - fx) * (1 - fy) + at(x0 + 1, y0) * fx * (1 - fy)
         + at(x0, y0 + 1) * (1 - fx) * fy + at(x0 + 1, y0 + 1) * fx * fy) * alpha
    c.px[sl] = s + c.px[sl] * (1 - s[..., 3:4])


def _draw_image(c, sprite, x, y, alpha=1.0):
    """Draw an unrotated image with its top left at a fractional position."""
    _place(c, sprite, (sprite.w / 2, sprite.h / 2), (x + sprite.w / 2, y + sprite.h / 2), 0.0, alpha)


def _level_marks():
    marks = [(0.0, "\u221e")]
    for v in (48, 36, 30, 24, 18, 12, 6):
        p = 1 - v / 48 if v <= 36 else (60.0017 - v) / 97.1676
        marks.append((p, str(v)))
    return marks


def _attack_position(v):
    def law(x):
        a = min(1.0, (x - 0.0098) / 0.9902)
        return (a * 0.01972 * (1 - a) + a) * 6 + 1

    lo, hi = 0.0098, 1.0
    for _ in range(40):
        m = (lo + hi) * 0.5
        if v > law(m):
            lo = m
        else:
            hi = m
    return (lo + hi) * 0.5 if v > 1 else 0.0


def _dial_marks(position):
    return [(position(i), str(i) if i % 2 else "") for i in range(1, 8)]


def _big_scale(c, name, marks):
    centre, _, sweep, (a, b, lab) = layout.KNOBS[name]
    c.fill(Arc(centre, a, sweep[0], sweep[1], 3), ARC)
    for p, text in marks:
        th = layout.angle_at(sweep, p)
        c.fill(Circle(*layout.polar(centre, b, th), 4), DOT)
        if text:
            x, y = layout.polar(centre, lab, th)
            draw_text(c, text, "Medium", _text_size(26), x, y, SCALE_INK)


def _small_scale(c, name, labels, minors, to_p, enabled):
    centre, _, sweep, _ = layout.KNOBS[name]
    ring = canvases["knob_ring.png"]
    ox, oy = layout.RING_ORIGIN
    _draw_image(c, ring, centre[0] - ox, centre[1] - oy, 1.0 if enabled else 0.4)
    alpha = 1.0 if enabled else 102 / 255
    for v in minors:
        th = layout.angle_at(sweep, to_p(v))
        p0, p1 = layout.polar(centre, 79, th), layout.polar(centre, 86, th)
        c.fill(Segment(*p0, *p1, 1.6), TICK, alpha)
    size = _text_size(21)
    for v, text in labels:
        th = layout.angle_at(sweep, to_p(v))
        p0, p1 = layout.polar(centre, 78, th), layout.polar(centre, 91, th)
        c.fill(Segment(*p0, *p1, 2), TICK, alpha)
        w = text_width(text, "Medium", size)
        d = (abs(math.cos(th)) * 0.72 * 21 + abs(math.sin(th)) * w) / 2 + 97
        x, y = layout.polar(centre, d, th)
        draw_text(c, text, "Medium", size, x, y, SCALE_INK, alpha=alpha)


def _vu(c):
    fx, fy, fw, fh = layout.VU_FACE
    face = Rect(fx, fy, fw, fh)
    piv = layout.VU_PIVOT

    def theta(db):
        return (2 * 10 ** ((db - 3) / 20) - 1) * 0.860447347164154

    c.fill(Arc(piv, 244, theta(-20), theta(0), 2.4), VU_INK, clip=face)
    c.fill(Arc(piv, 249, theta(0), 0.86044735, 9), VU_RED, clip=face)
    for k in (-20, -10, -7, -5, -3, -2, -1, 0, 1, 2, 3):
        th = theta(k)
        ink = VU_INK if k <= 0 else VU_RED
        length = 16 if k in (0, -20) else 12
        c.fill(Segment(*layout.polar(piv, 244, th), *layout.polar(piv, 244 + length, th),
                       3.4 if k == 0 else 2.4), ink, clip=face)
        text = "\u221220" if k == -20 else "+3" if k == 3 else str(abs(k))
        x, y = layout.polar(piv, 275, th)
        draw_text(c, text, "Medium", _text_size(19), x, y, ink)
    for k in (-15, -8, -6, -4):
        c.fill(Segment(*layout.polar(piv, 244, theta(k)), *layout.polar(piv, 251, theta(k)), 2),
               VU_INK, clip=face)
    draw_text(c, "GAIN REDUCTION dB", "Medium", _text_size(16), 1996, 322, VU_INK, alpha=217 / 255)
    th = theta(0)
    for off, col, alpha in (((3, 4), (0, 0, 0, 1), 0x2E / 255), ((0, 0), NEEDLE, 1.0)):
        p0 = layout.polar(piv, 60, th)
        p1 = layout.polar(piv, 260, th)
        c.fill(Segment(p0[0] + off[0], p0[1] + off[1], p1[0] + off[0], p1[1] + off[1], 3), col, alpha,
               clip=face)


def _pill(c, rect, on):
    x, y, w, h = rect
    if on:
        c.fill(RoundRect(x, y, w, h, h / 2), rgb(0x052E7B))
    else:
        c.fill(RoundRect(x, y, w, h, h / 2), rgb(0xE2EEFC))
        c.stroke(RoundRect(x + 1, y + 1, w - 2, h - 2, h / 2 - 1), 2, rgb(0x052E7B))


def _preset_bar(c):
    x, y, w, h = layout.PRESET_BAR
    cy = y + h / 2
    c.fill(RoundRect(x, y, w, h, 14), rgb(0x01294F))
    c.stroke(RoundRect(x + 1, y + 1, w - 2, h - 2, 13), 2, rgb(0x2B5A8A))
    arrow = rgb(0x96B9E6)
    c.fill(Polygon([(x + 31, cy - 9), (x + 31, cy + 9), (x + 19, cy)]), arrow)
    c.fill(Polygon([(x + w - 31, cy - 9), (x + w - 31, cy + 9), (x + w - 19, cy)]), arrow)
    draw_text(c, "PRESETS", "Medium", _text_size(19), x + w / 2, cy, arrow)


def _analyzer_toggle(c):
    x, y, w, h = layout.ANALYZER_TOGGLE
    _pill(c, (x, y, w, h), False)
    ink = rgb(0x052E7B)
    draw_text(c, "ANALYZER", "Medium", _text_size(17), x + w / 2 - 12, y + h / 2, ink)
    ax = x + w - 26
    c.fill(Polygon([(ax - 7, y + h / 2 - 4), (ax + 7, y + h / 2 - 4), (ax, y + h / 2 + 5)]), ink)


canvases = {}


def render(images):
    """images: name -> PIL image of the 21 resources. Returns the half-size preview."""
    full = compose(images)
    return full.resize((layout.PANEL_W // 2, round(layout.PANEL_H / 2)), Image.LANCZOS)


def compose(images):
    """The editor at full panel resolution."""
    for name, img in images.items():
        arr = np.asarray(img.convert("RGBA"), dtype=np.float64) / 255.0
        cv = Canvas(img.width, img.height)
        cv.px[..., :3] = arr[..., :3] * arr[..., 3:4]
        cv.px[..., 3] = arr[..., 3]
        canvases[name] = cv

    c = Canvas(layout.PANEL_W, layout.PANEL_H)
    c.px[...] = canvases["panel.png"].px

    _big_scale(c, "input", _level_marks())
    _big_scale(c, "output", _level_marks())
    _big_scale(c, "attack", _dial_marks(_attack_position))
    _big_scale(c, "release", _dial_marks(lambda i: (i - 1) / 6))

    scf = lambda f: math.log(f / 53.1) / math.log(2000 / 53.1)  # noqa: E731
    _small_scale(c, "scfhz", [(60, "60"), (100, "100"), (200, "200"), (500, "500"), (1000, "1k"),
                              (2000, "2k")], [53.1 * (2000 / 53.1) ** 0.5, 700], scf, False)
    _small_scale(c, "extdb", [(v, ("+%d" % v if v > 0 else "\u2212%d" % -v if v < 0 else "0"))
                              for v in (-30, -20, -10, 0, 10, 20, 30)],
                 [-25, -15, -5, 5, 15, 25], lambda v: (v + 35) / 70, False)
    _small_scale(c, "mix", [(v, str(v)) for v in (0, 25, 50, 75, 100)], [12.5, 37.5, 62.5, 87.5],
                 lambda v: v / 100, True)
    _analyzer_toggle(c)
    _preset_bar(c)
    _vu(c)

    for name, (centre, sprite, sweep, _) in layout.KNOBS.items():
        _place(c, canvases[sprite], layout.PIVOTS[sprite], centre,
               layout.angle_at(sweep, DEFAULTS[name]), 0.4 if name in DISABLED else 1.0)

    for name, (cx, cy), stem in layout.BUTTONS:
        on, off = canvases[stem + "_on.png"], canvases[stem + "_off.png"]
        img = on if name in LIT else off
        _draw_image(c, img, cx - img.w / 2, cy - img.h / 2)
        label = {"match": "MATCH", "track": "TRACK"}.get(name)
        if name.startswith("ratio"):
            label = layout.RATIO_LABELS[int(name[5:])]
        elif name.startswith("meter"):
            label = layout.METER_LABELS[int(name[5:])]
        if label:
            ink = rgb(0xE2ECFF) if name in LIT else rgb(0x082878)
            draw_text(c, label, "Medium", _text_size(23), cx, cy, ink)

    return c.to_image("RGB")
