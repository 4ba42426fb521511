#!/usr/bin/python3
"""Draws the Korvane skin: the 21 images the editor embeds, a preview, and the desktop icon.

    /usr/bin/python3 tools/skin/generate.py [--out DIR] [--only NAME ...]

Writes into resources/ by default. The output depends on nothing but this
code, Inter from fonts-inter, numpy and Pillow: running it again gives the
same bytes, so the committed pictures can always be checked against it.
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import buttons  # noqa: E402
import icon  # noqa: E402
import knobs  # noqa: E402
import layout  # noqa: E402
import panel  # noqa: E402
import preview  # noqa: E402
from raster import save_png  # noqa: E402

DEFAULT_OUT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                            "resources"))


def render_images(only=None):
    makers = {
        "panel.png": panel.render,
        "knob_blue.png": knobs.blue_pointer,
        "knob_purple.png": knobs.purple_pointer,
        "knob_ring.png": knobs.knob_ring,
        "knob_up.png": knobs.blue_cap,
    }
    images = {}
    button_canvases = None
    for name, size in layout.IMAGES.items():
        if only and name not in only:
            continue
        if name in makers:
            canvas = makers[name]()
        else:
            if button_canvases is None:
                button_canvases = buttons.render_all()
            canvas = button_canvases[name]
        img = canvas.to_image("RGB" if name == "panel.png" else "RGBA")
        assert img.size == size, (name, img.size, size)
        images[name] = img
    return images


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--out", default=DEFAULT_OUT)
    ap.add_argument("--only", nargs="*", help="render just these images (no preview)")
    args = ap.parse_args()
    os.makedirs(args.out, exist_ok=True)
    images = render_images(set(args.only) if args.only else None)
    for name, img in images.items():
        save_png(img, os.path.join(args.out, name))
    if not args.only:
        save_png(preview.render(images), os.path.join(args.out, "preview.png"))
        save_png(icon.render().to_image("RGBA"), os.path.join(args.out, "icon.png"))


if __name__ == "__main__":
    main()
