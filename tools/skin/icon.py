"""The desktop icon of the standalone app: the panel's small knob (purple grip, blue cap) on a
rounded tile in the housing's navy, with the dial's scale of ticks around it. 256 x 256 pixels, the
size desktops scale down from."""

import math

import numpy as np

import knobs
import layout
import panel
from raster import Canvas, Circle, RoundRect, Segment, shade

SIZE = 256


def render():
    c = Canvas(SIZE, SIZE)
    tile = RoundRect(8, 8, SIZE - 16, SIZE - 16, 44)
    c.shadow(tile, offset=(0, 3), blur=4.0, colour=panel.SHADOW, alpha=0.5)

    def tile_paint(xx, yy):
        t = np.clip((yy - 8) / (SIZE - 16), 0, 1)[..., None]
        top, low = np.array(panel.HOUSING_TOP, dtype=float), np.array(panel.HOUSING_LOW, dtype=float)
        out = np.empty(xx.shape + (4,))
        out[..., :3] = (top + (low - top) * t)[..., :3]
        out[..., 3] = 1
        return out

    c.fill(tile, tile_paint)
    c.stroke(RoundRect(9, 9, SIZE - 18, SIZE - 18, 43), 2.0, shade(panel.HOUSING_TOP, 0.35), alpha=0.8)

    # The dial's scale: eleven ticks over the knob's 300-degree travel.
    cx, cy = SIZE / 2, SIZE / 2 + 6
    for i in range(11):
        a = math.radians(-150 + 30 * i)
        r0, r1 = 96, 108 if i % 5 == 0 else 103
        c.fill(Segment(cx + r0 * math.sin(a), cy - r0 * math.cos(a), cx + r1 * math.sin(a), cy - r1 * math.cos(a),
                       4.0 if i % 5 == 0 else 3.0), panel.CREAM, alpha=0.9)

    # The small knob as the panel draws it: the purple grip's disc under the blue cap sprite.
    c.shadow(Circle(cx, cy, 80), blur=5.0, colour=panel.SHADOW, alpha=0.6)
    c.fill(Circle(cx, cy, 80), knobs.RING_PURPLE)
    c.stroke(Circle(cx, cy, 80), 2.0, knobs.PURPLE_EDGE, alpha=0.8)
    cap = knobs.blue_cap()
    px, py = layout.PIVOTS["knob_up.png"]
    c.draw_canvas(cap, int(round(cx - px)), int(round(cy - py)))
    return c

