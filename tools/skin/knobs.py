"""Knob pictures: the rotating pointer sprites, the small knob's body and cap,
and the fixed knob bodies printed on the panel.

Everything that rotates is lit without direction (concentric shading, halos
instead of cast shadows), so that it looks right at any angle; the fixed parts
are lit from straight above, like the rest of the panel.
"""

import math

import numpy as np

import layout
from raster import Canvas, Circle, Polygon, Segment, Union, rgb, shade

BLUE = rgb(0x2C68D6)
BLUE_EDGE = rgb(0x0B2A6B)
PURPLE = rgb(0x7A52D1)
PURPLE_EDGE = rgb(0x2E1A63)
INLAY = rgb(0xF2F6FF)

KNOB_DARK = rgb(0x161F30)      # graphite-navy of the large and medium knobs
RING_PURPLE = rgb(0x6A4BC2)    # small-knob body
CAP_BLUE = rgb(0x3B76DB)
SHADOW = rgb(0x061227)


def _radial_paint(cx, cy, stops):
    """Colour as a function of radius only (rotation-invariant). stops: [(r, colour)]."""
    rs = np.array([s[0] for s in stops])
    cols = np.array([s[1] for s in stops])

    def paint(xx, yy):
        r = np.hypot(xx - cx, yy - cy)
        out = np.empty(xx.shape + (4,))
        for ch in range(4):
            out[..., ch] = np.interp(r, rs, cols[:, ch])
        return out

    return paint


def _machined(paint, cx, cy, pitch, depth):
    """Fine concentric turning marks over a radial paint."""

    def wrapped(xx, yy):
        out = paint(xx, yy)
        r = np.hypot(xx - cx, yy - cy)
        out[..., :3] *= (1 + depth * np.sin(r * 2 * math.pi / pitch))[..., None]
        return out

    return wrapped


def _pointer_polygon(px, py, tip, shoulder, shoulder_hw, neck, line_hw, inner):
    """Pointer standing straight up from the pivot: a slim line across the knob
    top that widens into a tab over the skirt and ends in a point over the scale."""
    return Polygon([
        (px, py - tip),
        (px + shoulder_hw, py - shoulder),
        (px + shoulder_hw, py - shoulder + 8),
        (px + line_hw, py - neck),
        (px + line_hw, py - inner),
        (px - line_hw, py - inner),
        (px - line_hw, py - neck),
        (px - shoulder_hw, py - shoulder + 8),
        (px - shoulder_hw, py - shoulder),
    ])


def pointer_sprite(name, colour, edge, tip, shoulder, neck, inlay_to):
    """Pointer of a large or medium knob, tip straight above the pivot."""
    w, h = layout.IMAGES[name]
    px, py = layout.PIVOTS[name]
    c = Canvas(w, h)
    inner = 15.0
    line_hw, shoulder_hw = 4.2, 10.0
    body = Union(_pointer_polygon(px, py, tip, shoulder, shoulder_hw, neck, line_hw, inner),
                 Circle(px, py - inner, line_hw))
    c.shadow(body, blur=2.5, colour=SHADOW, alpha=0.6, spread=0.6)
    c.fill(body, lambda xx, yy: _ridge(xx, px, shoulder_hw, colour))
    c.stroke(body, 1.3, edge, alpha=0.85)
    # A pale inlay along the axis, the line the eye reads the setting from.
    c.fill(Segment(px, py - inner - 2, px, py - inlay_to, 2.2), INLAY, alpha=0.9)
    return c


def blue_pointer():
    return pointer_sprite("knob_blue.png", BLUE, BLUE_EDGE, tip=121, shoulder=92, neck=72,
                          inlay_to=110)


def purple_pointer():
    return pointer_sprite("knob_purple.png", PURPLE, PURPLE_EDGE, tip=108, shoulder=81, neck=62,
                          inlay_to=98)


def _knurled_disc(cx, cy, r, teeth, depth):
    """Disc whose silhouette carries fine grip teeth."""

    class Knurl:
        bbox = (cx - r - depth, cy - r - depth, cx + r + depth, cy + r + depth)

        @staticmethod
        def sdf(xx, yy):
            phi = np.arctan2(xx - cx, cy - yy)
            rr = r + depth * np.cos(teeth * phi)
            return np.hypot(xx - cx, yy - cy) - rr

    return Knurl()


def _top_lit_paint(cx, cy, r, base, top_gain, bottom_gain):
    """Fixed lighting from straight above: brighter towards the top edge."""

    def paint(xx, yy):
        t = np.clip((yy - cy) / r, -1, 1)  # -1 top, +1 bottom
        gain = np.where(t < 0, -t * top_gain, t * bottom_gain)
        out = np.empty(xx.shape + (4,))
        for ch in range(3):
            target = np.where(t < 0, 1.0, 0.0)
            out[..., ch] = base[ch] + (target - base[ch]) * gain
        out[..., 3] = 1
        return out

    return paint


def _ridged_paint(cx, cy, teeth, base, light, dark, top_gain, bottom_gain, r):
    """Grip ridges: each tooth lit on one flank, with the fixed top light over it."""
    lit = _top_lit_paint(cx, cy, r, base, top_gain, bottom_gain)

    def paint(xx, yy):
        out = lit(xx, yy)
        phi = np.arctan2(xx - cx, cy - yy)
        ridge = np.cos(teeth * phi)
        for ch in range(3):
            out[..., ch] += np.where(ridge > 0, ridge * (light[ch] - out[..., ch]),
                                     -ridge * (dark[ch] - out[..., ch])) * 0.45
        return out

    return paint


def knob_ring():
    """Purple body of the small knobs, with its soft drop shadow; the cap turns on top."""
    w, h = layout.IMAGES["knob_ring.png"]
    cx, cy = layout.RING_ORIGIN
    c = Canvas(w, h)
    r = 73.0
    c.shadow(Circle(cx, cy, r), offset=(0, 9), blur=9, colour=SHADOW, alpha=0.5)
    c.shadow(Circle(cx, cy, r), offset=(0, 3), blur=2.5, colour=SHADOW, alpha=0.45)
    c.fill(_knurled_disc(cx, cy, r, 40, 1.1),
           _ridged_paint(cx, cy, 40, RING_PURPLE, shade(RING_PURPLE, 0.3),
                         shade(RING_PURPLE, -0.4), 0.3, 0.35, r))
    # Sloped shoulder from the grip ring up to the cap seat, lit from above.
    c.fill(Circle(cx, cy, 64), _top_lit_paint(cx, cy, 64, shade(RING_PURPLE, 0.05), 0.4, 0.45))
    c.stroke(Circle(cx, cy, 64), 1.0, shade(RING_PURPLE, -0.5), alpha=0.6)
    # The seat under the cap, in shadow.
    c.fill(Circle(cx, cy, 56.5), rgb(0x1E1438))
    return c


def blue_cap():
    """Small-knob cap: spun blue metal with a pointer nub reaching over the purple grip."""
    w, h = layout.IMAGES["knob_up.png"]
    px, py = layout.PIVOTS["knob_up.png"]
    c = Canvas(w, h)
    r = 54.0
    nub = Polygon([(px, py - 81), (px + 8, py - 66), (px + 8, py - 60), (px + 5, py - 48),
                   (px - 5, py - 48), (px - 8, py - 60), (px - 8, py - 66)])
    cap = Circle(px, py, r)
    c.shadow(Union(cap, nub), blur=3.0, colour=SHADOW, alpha=0.6, spread=0.8)
    c.fill(nub, lambda xx, yy: _ridge(xx, px, 8, CAP_BLUE))
    c.stroke(nub, 1.3, BLUE_EDGE, alpha=0.85)
    cap_paint = _machined(_radial_paint(px, py, [
        (0, shade(CAP_BLUE, 0.28)), (r * 0.55, shade(CAP_BLUE, 0.14)),
        (r * 0.84, shade(CAP_BLUE, 0.0)), (r * 0.88, shade(CAP_BLUE, 0.30)),
        (r * 0.93, shade(CAP_BLUE, -0.12)), (r, shade(CAP_BLUE, -0.42))]), px, py, 2.0, 0.03)
    c.fill(cap, cap_paint)
    c.stroke(cap, 1.2, BLUE_EDGE, alpha=0.7)
    c.fill(Segment(px, py - 18, px, py - 44, 3.6), INLAY, alpha=0.95)
    return c


def _ridge(xx, px, hw, colour):
    u = np.clip(np.abs(xx - px) / hw, 0, 1)
    t = 1 - u * u
    out = np.empty(xx.shape + (4,))
    lo, hi = shade(colour, -0.25), shade(colour, 0.22)
    for ch in range(3):
        out[..., ch] = lo[ch] + (hi[ch] - lo[ch]) * t
    out[..., 3] = 1
    return out


def panel_knob_body(c, centre, r):
    """Fixed knob body under a pointer: knurled skirt, bevel and a spun-metal dish."""
    cx, cy = centre
    # Soft enough that the scale arc the editor draws just outside stays on a calm ground.
    c.shadow(Circle(cx, cy, r), offset=(0, r * 0.08), blur=r * 0.12, colour=SHADOW, alpha=0.38)
    c.shadow(Circle(cx, cy, r), offset=(0, 2), blur=2, colour=SHADOW, alpha=0.5)
    c.fill(_knurled_disc(cx, cy, r - 1, 72, 0.9),
           _ridged_paint(cx, cy, 72, KNOB_DARK, shade(KNOB_DARK, 0.3), shade(KNOB_DARK, -0.6),
                         0.18, 0.25, r))
    top = r * 0.86
    c.fill(Circle(cx, cy, top), _top_lit_paint(cx, cy, top, shade(KNOB_DARK, 0.06), 0.42, 0.45))
    dish = top - 5
    c.fill(Circle(cx, cy, dish), _spun_dish(cx, cy, dish))


def _spun_dish(cx, cy, r):
    """Spun metal lit from above: a bright band along the vertical axis, fine turning marks."""
    base = shade(KNOB_DARK, 0.04)

    def paint(xx, yy):
        dx, dy = xx - cx, yy - cy
        phi = np.arctan2(dx, -dy)
        rr = np.hypot(dx, dy)
        # Anisotropic reflection of circular turning marks: brightest where the
        # grooves run across the light, i.e. along the vertical axis.
        sheen = np.cos(phi) ** 2
        sheen = sheen ** 3 * 0.16 + sheen * 0.05
        falloff = 1 - 0.35 * (rr / r) ** 2
        rings = 0.012 * np.sin(rr * 2 * math.pi / 1.9)
        v = sheen * falloff + rings
        out = np.empty(xx.shape + (4,))
        for ch in range(3):
            out[..., ch] = base[ch] + (1 - base[ch]) * v
        out[..., 3] = 1
        return out

    return paint
