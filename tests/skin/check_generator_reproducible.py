#!/usr/bin/python3
"""Runs the skin generator into a temporary folder and compares every file it
writes, byte for byte, with the copies committed under resources/.

A difference means either the generator changed without its pictures being
regenerated and committed, or its output depends on something besides its
code (a time stamp, an unseeded random source, the order of a dict).
"""

import filecmp
import os
import subprocess
import sys
import tempfile


def main():
    root = sys.argv[1]
    resources = os.path.join(root, "resources")
    with tempfile.TemporaryDirectory() as out:
        subprocess.run([sys.executable, os.path.join(root, "tools", "skin", "generate.py"), "--out", out],
                       check=True)
        written = sorted(os.listdir(out))
        differing = [name for name in written
                     if not os.path.exists(os.path.join(resources, name))
                     or not filecmp.cmp(os.path.join(out, name), os.path.join(resources, name), shallow=False)]
    if len(written) != 23:
        print("expected 21 skin images, preview.png and icon.png, the generator wrote %d files" % len(written))
        return 1
    for name in differing:
        print("regenerated %s differs from resources/%s" % (name, name))
    print("%d passed, %d failed" % (len(written) - len(differing), len(differing)))
    return 1 if differing else 0


if __name__ == "__main__":
    sys.exit(main())
