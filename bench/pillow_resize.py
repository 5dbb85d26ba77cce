#!/usr/bin/python3
"""The benchmark's Pillow peer: converts files as a careful Pillow user would.

JPEG sources are opened in draft mode (the decoder's own 1/2, 1/4 or 1/8 scaling, never below
the size asked for), then resized with Lanczos to the exact size. Usage:
    pillow_resize.py fit WxH QUALITY OUTDIR FILE...      fit into the box, JPEG
    pillow_resize.py percent P OUTDIR FILE...             P percent, PNG
    pillow_resize.py width W QUALITY OUTDIR FILE...       fit to width W, JPEG
"""

import os
import sys

from PIL import Image


def target_size(mode, arg, size):
    w, h = size
    if mode == "fit":
        bw, bh = (int(v) for v in arg.split("x"))
        f = min(bw / w, bh / h)
    elif mode == "percent":
        f = float(arg) / 100
    else:
        f = int(arg) / w
    return max(1, round(w * f)), max(1, round(h * f))


def convert(mode, arg, quality, outdir, path):
    stem = os.path.splitext(os.path.basename(path))[0]
    with Image.open(path) as im:
        size = target_size(mode, arg, im.size)
        if im.format == "JPEG":
            im.draft("RGB", size)
        out = im.resize(size, Image.LANCZOS) if im.size != size else im.copy()
    if mode == "percent":
        out.save(os.path.join(outdir, stem + ".png"))
    else:
        if out.mode != "RGB":
            out = out.convert("RGB")
        out.save(os.path.join(outdir, stem + ".jpg"), quality=quality)


def main(argv):
    mode = argv[1]
    if mode == "percent":
        arg, quality, outdir, files = argv[2], None, argv[3], argv[4:]
    else:
        arg, quality, outdir, files = argv[2], int(argv[3]), argv[4], argv[5:]
    for path in files:
        convert(mode, arg, quality, outdir, path)


if __name__ == "__main__":
    main(sys.argv)
