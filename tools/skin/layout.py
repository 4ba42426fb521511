"""Where the editor puts things, in panel pixels (2318 x 991, y downwards).

The pictures are drawn to fit these coordinates exactly, and the editor and
its tests read the same numbers: layout_header.py writes them into the C++
header SkinLayout.h at configure time, so this file is the only place they
are typed. Angles are radians clockwise from 12 o'clock.
"""

import math

PANEL_W, PANEL_H = 2318, 991

# Resource file -> pixel size. Knob sprites: role, size and rotation pivot.
IMAGES = {
    "panel.png": (2318, 991),
    "knob_blue.png": (200, 225),      # blue pointer of input and output
    "knob_purple.png": (178, 201),    # purple pointer of attack and release
    "knob_ring.png": (235, 277),      # purple body under the three small knobs
    "knob_up.png": (173, 165),        # blue cap of scfhz, extdb and mix
    "bypass_on.png": (171, 71),
    "bypass_off.png": (167, 67),
    "ratio_on.png": (128, 71),
    "ratio_off.png": (128, 71),
    "vu_on.png": (128, 71),
    "vu_off.png": (128, 71),
    "linked_on.png": (187, 55),
    "linked_off.png": (187, 55),
    "hf_on.png": (196, 55),
    "hf_off.png": (196, 55),
    "punch_on.png": (196, 55),
    "punch_off.png": (196, 55),
    "filter_on.png": (196, 55),
    "filter_off.png": (196, 55),
    "ext_on.png": (196, 55),
    "ext_off.png": (196, 55),
}

PIVOTS = {
    "knob_blue.png": (100.0, 125.0),
    "knob_purple.png": (89.0, 112.0),
    "knob_up.png": (86.5, 86.5),
}

# The small-knob body is drawn with its top left at (cx - X, cy - Y).
RING_ORIGIN = (117.666664, 91.333336)

BIG_SWEEP = (3.4906588, 9.0757122)      # 200 deg -> 520 deg
SMALL_SWEEP = (4.0840704, 8.4823008)    # 234 deg -> 486 deg

# name: centre, sprite, sweep, scale radii (arc, dot, label) or None for small knobs
KNOBS = {
    "input": ((272.5, 370.0), "knob_blue.png", BIG_SWEEP, (100, 130, 156)),
    "output": ((682.5, 370.0), "knob_blue.png", BIG_SWEEP, (100, 130, 156)),
    "attack": ((1072.5, 430.0), "knob_purple.png", BIG_SWEEP, (89, 122, 145)),
    "release": ((1372.5, 430.0), "knob_purple.png", BIG_SWEEP, (89, 122, 145)),
    "scfhz": ((1528.0, 858.0), "knob_up.png", SMALL_SWEEP, None),
    "extdb": ((1847.0, 858.0), "knob_up.png", SMALL_SWEEP, None),
    "mix": ((2111.0, 858.0), "knob_up.png", SMALL_SWEEP, None),
}

# Radius of each knob's circular hit area: a click outside it reaches the panel.
HIT_RADII = {"input": 105.0, "output": 105.0, "attack": 95.0, "release": 95.0,
             "scfhz": 80.0, "extdb": 80.0, "mix": 80.0}

# Knob bodies printed on the panel under the large and medium pointers: they
# stay inside the scale arcs the editor draws (radius 100 and 89).
BIG_BODY_RADIUS = 86.0
MEDIUM_BODY_RADIUS = 76.0

# Buttons: centre and image pair (the editor sizes each to the larger image).
BUTTONS = (
    [("ratio%d" % i, (1633.0, 508.5 - 83.5 * i), "ratio") for i in range(5)]
    + [("meter%d" % j, (1839.0 + 156.0 * j, 457.0), "vu") for j in range(3)]
    + [
        ("bypass", (2152.0, 76.0), "bypass"),
        ("match", (1983.0, 76.0), "vu"),
        ("track", (910.5, 884.0), "vu"),
        ("hf", (910.5, 793.5), "hf"),
        ("punch", (1227.5, 794.5), "punch"),
        ("scf", (1227.5, 882.5), "filter"),
        ("ext", (1844.5, 706.5), "ext"),
        ("link", (619.0, 794.0), "linked"),
    ]
)

RATIO_LABELS = ["4", "8", "12", "20", "ALL"]
METER_LABELS = ["GR", "+4", "+8"]

# Areas the editor paints over the panel itself (x, y, w, h).
PRESET_BAR = (46, 675, 361, 56)
ANALYZER_TOGGLE = (1059, 937, 200, 38)
LEVEL_MATCH_BOX = (1690, 56, 216, 40)
VU_FACE = (1761, 168, 471.7, 203.7)
VU_GRAPH = (1805, 186, 414, 160)
VU_PIVOT = (1995.0, 462.0)
VU_HOUSING = (1735, 137, 522, 396)

# The analyzer strip the editor adds below the panel (panel y 991 .. 1471),
# its two framed panels, their plots and its clickable pills.
ANALYZER_STRIP = (0, 991, 2318, 480)
HISTORY_PANEL = (28, 1017, 1460, 428)
TRANSIENT_PANEL = (1512, 1017, 778, 428)
HISTORY_PLOT = (92, 1080, 1370, 260)
TRANSIENT_PLOT = (1576, 1080, 688, 260)
HOLD_TOGGLE = (2182, 1038, 80, 30)
# History span in seconds, and its button.
SPAN_BUTTONS = [(5, (1265, 1038, 62, 30)), (10, (1333, 1038, 62, 30)), (20, (1401, 1038, 62, 30))]

LOWER_BAND_Y = 630


def angle_at(sweep, proportion):
    return sweep[0] + (sweep[1] - sweep[0]) * proportion


def polar(centre, radius, angle):
    """Point at a radius and clockwise angle from 12 o'clock."""
    return centre[0] + math.sin(angle) * radius, centre[1] - math.cos(angle) * radius
