#!/usr/bin/python3
"""Writes layout.py's numbers as the C++ header SkinLayout.h.

    python3 tools/skin/layout_header.py OUT.h

The build runs this at configure time (resources/CMakeLists.txt), so the
generator's pictures, the editor and the tests all read the one layout.py.
Needs nothing beyond the standard library. The output depends only on
layout.py: floats are written with repr(), which round-trips exactly.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import layout  # noqa: E402


def num(v):
    """A float literal that reads back as the same double, then as float."""
    return "%sf" % repr(float(v))


def point(p):
    return "{%s, %s}" % (num(p[0]), num(p[1]))


def rect(r):
    return "{%s}" % ", ".join(num(v) for v in r)


def resource_name(file_name):
    # juce_add_binary_data names a resource after its file: "panel.png" -> panel_png.
    return file_name.replace(".", "_").replace("-", "_")


def image_index(file_name):
    return list(layout.IMAGES).index(file_name)


def header():
    out = []
    w = out.append
    w("// Generated from tools/skin/layout.py by tools/skin/layout_header.py at configure time.")
    w("// Edit layout.py, not this file: the skin generator, the editor and the tests read it.")
    w("#pragma once")
    w("")
    w("namespace korvane::skin")
    w("{")
    w("")
    w("struct Point")
    w("{")
    w("    float x, y;")
    w("};")
    w("")
    w("// x, y, width, height in panel pixels.")
    w("struct Rect")
    w("{")
    w("    float x, y, w, h;")
    w("    constexpr float right() const noexcept { return x + w; }")
    w("    constexpr float bottom() const noexcept { return y + h; }")
    w("};")
    w("")
    w("struct ImageInfo")
    w("{")
    w("    const char* file;         // file under resources/")
    w("    const char* resourceName; // its name in the binary data")
    w("    int width, height;")
    w("};")
    w("")
    w("// A knob: centre, sprite (index into images) and its rotation pivot, sweep, hit radius, and")
    w("// the radii of its printed scale (arc, dots, labels), all 0 for the small knobs.")
    w("struct KnobPlace")
    w("{")
    w("    const char* name;")
    w("    Point centre;")
    w("    int sprite;")
    w("    Point pivot;")
    w("    float startAngle, endAngle;")
    w("    float hitRadius;")
    w("    float arcRadius, dotRadius, labelRadius;")
    w("};")
    w("")
    w("// A button: centre, and the index of its lit image (the unlit one follows it).")
    w("struct ButtonPlace")
    w("{")
    w("    const char* name;")
    w("    Point centre;")
    w("    int litImage;")
    w("};")
    w("")
    w("struct SpanButton")
    w("{")
    w("    int seconds;")
    w("    Rect rect;")
    w("};")
    w("")
    w("inline constexpr float panelWidth = %s;" % num(layout.PANEL_W))
    w("inline constexpr float panelHeight = %s;" % num(layout.PANEL_H))
    w("")
    w("inline constexpr int numImages = %d;" % len(layout.IMAGES))
    w("inline constexpr ImageInfo images[numImages] = {")
    for name, (iw, ih) in layout.IMAGES.items():
        w('    {"%s", "%s", %d, %d},' % (name, resource_name(name), iw, ih))
    w("};")
    w("")
    for name in layout.IMAGES:
        w("inline constexpr int %s = %d;" % (image_const(name), image_index(name)))
    w("")
    w("// The small-knob body is drawn with its top left at centre - ringOrigin.")
    w("inline constexpr Point ringOrigin = %s;" % point(layout.RING_ORIGIN))
    w("")
    w("inline constexpr int numKnobs = %d;" % len(layout.KNOBS))
    w("inline constexpr KnobPlace knobs[numKnobs] = {")
    for name, (centre, sprite, sweep, radii) in layout.KNOBS.items():
        a, b, c = radii if radii else (0, 0, 0)
        w('    {"%s", %s, %s, %s, %s, %s, %s, %s, %s, %s},'
          % (name, point(centre), image_const(sprite), point(layout.PIVOTS[sprite]), num(sweep[0]),
             num(sweep[1]), num(layout.HIT_RADII[name]), num(a), num(b), num(c)))
    w("};")
    w("")
    w("inline constexpr int numButtons = %d;" % len(layout.BUTTONS))
    w("inline constexpr ButtonPlace buttons[numButtons] = {")
    for name, centre, stem in layout.BUTTONS:
        w('    {"%s", %s, %s},' % (name, point(centre), image_const(stem + "_on.png")))
    w("};")
    w("")
    w("inline constexpr const char* ratioLabels[%d] = {%s};"
      % (len(layout.RATIO_LABELS), ", ".join('"%s"' % s for s in layout.RATIO_LABELS)))
    w("inline constexpr const char* meterLabels[%d] = {%s};"
      % (len(layout.METER_LABELS), ", ".join('"%s"' % s for s in layout.METER_LABELS)))
    w("")
    for const, value in (("presetBar", layout.PRESET_BAR), ("analyzerToggle", layout.ANALYZER_TOGGLE),
                         ("levelMatchBox", layout.LEVEL_MATCH_BOX), ("vuFace", layout.VU_FACE),
                         ("vuGraph", layout.VU_GRAPH), ("vuHousing", layout.VU_HOUSING),
                         ("analyzerStrip", layout.ANALYZER_STRIP), ("historyPanel", layout.HISTORY_PANEL),
                         ("transientPanel", layout.TRANSIENT_PANEL), ("historyPlot", layout.HISTORY_PLOT),
                         ("transientPlot", layout.TRANSIENT_PLOT), ("holdToggle", layout.HOLD_TOGGLE)):
        w("inline constexpr Rect %s = %s;" % (const, rect(value)))
    w("inline constexpr Point vuPivot = %s;" % point(layout.VU_PIVOT))
    w("inline constexpr float lowerBandY = %s;" % num(layout.LOWER_BAND_Y))
    w("")
    w("inline constexpr int numSpanButtons = %d;" % len(layout.SPAN_BUTTONS))
    w("inline constexpr SpanButton spanButtons[numSpanButtons] = {")
    for seconds, r in layout.SPAN_BUTTONS:
        w("    {%d, %s}," % (seconds, rect(r)))
    w("};")
    w("")
    w("} // namespace korvane::skin")
    return "\n".join(out) + "\n"


def image_const(file_name):
    """knob_blue.png -> knobBlueImage: the index constant of an image."""
    stem = file_name.replace(".png", "")
    parts = stem.split("_")
    return parts[0] + "".join(p.capitalize() for p in parts[1:]) + "Image"


def main():
    if len(sys.argv) != 2:
        sys.stderr.write("usage: layout_header.py OUT.h\n")
        return 2
    text = header()
    out = sys.argv[1]
    # Leave an unchanged header untouched so that nothing including it recompiles.
    if os.path.exists(out):
        with open(out, encoding="utf-8") as f:
            if f.read() == text:
                return 0
    tmp = out + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
