#!/usr/bin/env python3
"""Generates the benchmark corpus with the vips command line, deterministically.

Three sets, each file made from fixed seeds so that every machine gets the same pictures:
  jpeg/cam_NNN.jpg    40 x 6000x4000 camera-like JPEG, Q 90, EXIF (Make, Model, dates,
                      orientation 1, 300 dpi)
  png/screen_NNN.png  40 x 1920x1080 RGBA PNG with soft transparent areas
  tiff16/scan_NNN.tif 10 x 4000x3000 16-bit RGB TIFF, uncompressed, with an sRGB profile

The pictures are "landscapes": a sky gradient over textured ground, built at one eighth of
the size from Perlin and Worley noise, enlarged, then given full-size detail and sensor grain.
Pure noise would be slow to compress and unlike a photograph; pure gradients would be too easy.
Making such a picture takes many full-size steps, so each set draws a few larger "base"
pictures (and their mirror images) and cuts every file from one of them at its own offset: the
files differ in every pixel position while the corpus is made in a minute or two. Two commands
run at once.

A file counts as present when the manifest records it with its size and this generator's
version; files are written under a temporary name and renamed, so an interrupted run never
leaves a half-written picture behind. Usage: make_corpus.py [--quick] [--dir DIR].
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

GENERATOR_VERSION = 2

# (set name, folder, file name pattern, count in --quick, count by default)
SETS = [
    ("jpeg", "jpeg", "cam_{:03d}.jpg", 6, 40),
    ("png", "png", "screen_{:03d}.png", 6, 40),
    ("tiff16", "tiff16", "scan_{:03d}.tif", 3, 10),
]

# Per set: file size, base pictures drawn, margin of a base around a file (the room for the
# offsets), first seed.
GEOMETRY = {
    "jpeg": (6000, 4000, 2, 240, 1000),
    "png": (1920, 1080, 2, 160, 5000),
    "tiff16": (4000, 3000, 1, 160, 9000),
}
# Offsets of the files cut from one base, in steps of 8 pixels (JPEG blocks stay aligned).
OFFSETS = [(0, 0), (240, 160), (120, 80), (240, 0), (0, 160), (80, 40), (160, 120), (40, 120),
           (200, 40), (120, 0), (0, 80), (80, 160)]

CAMERAS = [
    ("Nordlicht", "NL-7 Mark II"),
    ("Halvard Optics", "H24"),
    ("Kessin", "K-300"),
]


def counts(quick):
    return {name: (q if quick else d) for name, _, _, q, d in SETS}


def expected_files(quick):
    """Relative paths of the corpus files for the chosen mode, per set."""
    n = counts(quick)
    return {name: [f"{folder}/{pattern.format(i + 1)}" for i in range(n[name])]
            for name, folder, pattern, _, _ in SETS}


class Vips:
    """Runs vips operations on .v scratch files in one temporary folder."""

    def __init__(self, tmp):
        self.tmp = Path(tmp)
        self.serial = 0

    def new(self):
        self.serial += 1
        return str(self.tmp / f"t{self.serial}.v")

    def run(self, op, *args):
        cmd = ["vips", op, *[str(a) for a in args]]
        r = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if r.returncode != 0:
            raise RuntimeError(f"{' '.join(cmd)} failed: {r.stderr.strip()}")

    def op(self, op, *args, **opts):
        """Runs OP with inputs ARGS and returns the new output file."""
        out = self.new()
        extra = []
        for k, v in opts.items():
            extra += [f"--{k.replace('_', '-')}", v]
        # Operations whose output is not the last positional argument.
        self.run(op, *args[:self._inputs(op)], out, *args[self._inputs(op):], *extra)
        return out

    @staticmethod
    def _inputs(op):
        return {"perlin": 0, "worley": 0, "gaussnoise": 0, "xyz": 0,
                "add": 2, "multiply": 2, "subtract": 2, "bandjoin": 1, "recomb": 1,
                "linear": 1, "cast": 1, "resize": 1, "extract_band": 1, "copy": 1}[op]

    def lin(self, img, a, b):
        a = a if isinstance(a, (list, tuple)) else [a]
        b = b if isinstance(b, (list, tuple)) else [b]
        # A leading space keeps a negative constant from being read as an option.
        return self.op("linear", img, " " + " ".join(map(str, a)), " " + " ".join(map(str, b)))

    def clamp01(self, img):
        # A cast to uchar clips to 0..255; scale there and back for a 0..1 ramp in steps of 1/255.
        return self.lin(self.op("cast", self.lin(img, 255, 0), "uchar"), 1 / 255, 0)

    def matrix(self, rows):
        self.serial += 1
        path = self.tmp / f"m{self.serial}.mat"
        with open(path, "w") as f:
            f.write(f"{len(rows[0])} {len(rows)}\n")
            for row in rows:
                f.write(" ".join(str(x) for x in row) + "\n")
        return str(path)


def scene(v, w, h, seed, depth="uchar"):
    """The picture at half size (w/2 x h/2), three bands of DEPTH ("uchar", or "ushort" with
    values scaled by 257)."""
    lw, lh = w // 8, h // 8
    big = v.op("perlin", lw, lh, cell_size=max(lw // 3, 2), seed=seed)
    mid = v.op("perlin", lw, lh, cell_size=max(lw // 10, 2), seed=seed + 1)
    small = v.op("perlin", lw, lh, cell_size=max(lw // 40, 2), seed=seed + 2)
    cells = v.lin(v.op("worley", lw, lh, cell_size=max(lw // 8, 2), seed=seed + 3),
                  1 / (0.7 * max(lw // 8, 2)), 0)
    y = v.lin(v.op("extract_band", v.op("xyz", lw, lh), 1), 1 / lh, 0)
    x = v.lin(v.op("extract_band", v.op("xyz", lw, lh), 0), 1 / lw, 0)

    # Horizon a little below the middle, rolling with the large-scale noise.
    ground = v.clamp01(v.lin(v.op("add", y, v.lin(big, 0.35, 0)), 14, -0.55 * 14 + 0.5))

    # Sky: deep blue at the top to pale near the horizon, with faint clouds.
    sky_in = v.op("bandjoin", " ".join([y, x, mid, small]))
    sky = v.op("recomb", sky_in, v.matrix([
        [120, 10, 40, 4],
        [90, 5, 40, 4],
        [40, 0, 35, 3],
    ]))
    sky = v.lin(sky, [1, 1, 1], [70, 120, 200])

    # Ground: earthy greens and browns from the noise octaves and cell pattern.
    ground_in = v.op("bandjoin", " ".join([big, mid, small, cells, y]))
    earth = v.op("recomb", ground_in, v.matrix([
        [110, 60, 35, -40, -50],
        [70, 80, 30, -30, -30],
        [40, 40, 20, -20, -20],
    ]))
    earth = v.lin(earth, [1, 1, 1], [125, 135, 80])

    # mix = sky + ground * (earth - sky)
    mixed = v.op("add", sky, v.op("multiply", ground, v.op("subtract", earth, sky)))

    # Half size: texture, strong on the ground and faint in the sky.
    hw, hh = w // 2, h // 2
    rgb = v.op("resize", mixed, 4, kernel="cubic")
    mask = v.op("resize", ground, 4, kernel="linear")
    d1 = v.op("perlin", hw, hh, cell_size=12, seed=seed + 4)
    d2 = v.op("perlin", hw, hh, cell_size=3, seed=seed + 5)
    detail = v.op("add", v.lin(d1, 45, 0), v.lin(d2, 32, 0))
    detail = v.op("multiply", detail, v.lin(mask, 0.9, 0.1))
    out = v.op("add", rgb, detail)
    if depth == "ushort":
        out = v.lin(out, 257, 0)
    return v.op("cast", out, depth)


def photo(v, w, h, seed, depth="uchar"):
    """The full-size picture: the half-size scene enlarged (as soft at the pixel level as a
    camera's demosaiced output), plus sensor grain."""
    half = scene(v, w, h, seed, depth)
    full = v.op("resize", half, 2, kernel="lanczos3")
    sigma, grain_format = (3, "char") if depth == "uchar" else (3 * 257, "short")
    grain = v.op("cast", v.op("gaussnoise", w, h, sigma=sigma, mean=0, seed=seed + 6),
                 grain_format)
    return v.op("cast", v.op("add", full, grain), depth)


def make_base(v, set_name, number, dest):
    """Base picture NUMBER of a set, written to DEST (.v), margin included; a mirror image
    of it is written beside it as DEST with "-m" before the extension."""
    w, h, _, margin, seed0 = GEOMETRY[set_name]
    bw, bh = w + margin, h + margin
    seed = seed0 + number * 10
    if set_name == "tiff16":
        pic = photo(v, bw, bh, seed, "ushort")
        out = v.op("copy", pic, interpretation="rgb16")
    else:
        rgb8 = photo(v, bw, bh, seed)
        out = v.op("copy", rgb8, interpretation="srgb")
        if set_name == "png":
            # Alpha: opaque over most of the picture, fading to clear in soft blobs.
            blobs = v.op("perlin", bw // 8, bh // 8, cell_size=40, seed=seed + 7)
            blobs = v.op("resize", blobs, 8, kernel="linear")
            alpha = v.op("cast", v.lin(blobs, 900, 330), "uchar")
            out = v.op("copy", v.op("bandjoin", f"{out} {alpha}"), interpretation="srgb")
    # 300 dpi is 11.811 pixels per millimetre, what libvips keeps as resolution.
    v.run("copy", out, dest, "--xres", "11.811024", "--yres", "11.811024")
    v.run("flip", dest, mirrored(dest), "horizontal")


def mirrored(base):
    return base[:-2] + "-m.v"


def cut_spec(set_name, index):
    """(base number, mirrored?, left, top) of file INDEX of a set."""
    _, _, bases, margin, _ = GEOMETRY[set_name]
    sources = bases * 2
    source = index % sources
    left, top = OFFSETS[(index // sources) % len(OFFSETS)]
    scale = margin / 240
    return source // 2, source % 2 == 1, int(left * scale) // 8 * 8, int(top * scale) // 8 * 8


SAVE_OPTIONS = {
    "jpeg": "[Q=90]",
    "png": "[compression=6]",
    "tiff16": "[profile=srgb,compression=none,resunit=inch]",
}


def cut(set_name, base, index, dest):
    w, h = GEOMETRY[set_name][:2]
    _, flip, left, top = cut_spec(set_name, index)
    src = mirrored(base) if flip else base
    Vips(".").run("crop", src, f"{dest}{SAVE_OPTIONS[set_name]}", left, top, w, h)


def exif_arguments(index, dest):
    make, model = CAMERAS[index % len(CAMERAS)]
    when = f"2023:{(index % 12) + 1:02d}:{(index * 7) % 28 + 1:02d} " \
           f"{(9 + index) % 24:02d}:{(index * 13) % 60:02d}:{(index * 29) % 60:02d}"
    return ["-q", "-overwrite_original", "-n", f"-Make={make}", f"-Model={model}",
            f"-ModifyDate={when}", f"-DateTimeOriginal={when}", f"-CreateDate={when}",
            "-Orientation=1", "-XResolution=300", "-YResolution=300", "-ResolutionUnit=2",
            dest]


def write_exif(jobs):
    """Writes the EXIF blocks of [(index, path)] with one exiftool process."""
    if not jobs:
        return
    with tempfile.NamedTemporaryFile("w", suffix=".args", delete=False) as f:
        for n, (index, dest) in enumerate(jobs):
            if n:
                f.write("-execute\n")
            f.write("\n".join(exif_arguments(index, dest)) + "\n")
        args = f.name
    try:
        r = subprocess.run(["exiftool", "-@", args], stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, text=True)
        if r.returncode != 0:
            raise RuntimeError(f"exiftool failed: {r.stderr.strip()}")
    finally:
        os.unlink(args)


def load_manifest(root):
    try:
        with open(root / "manifest.json") as f:
            m = json.load(f)
        if m.get("version") == GENERATOR_VERSION:
            return m
    except (OSError, ValueError):
        pass
    return {"version": GENERATOR_VERSION, "files": {}}


def save_manifest(root, manifest):
    tmp = root / "manifest.json.tmp"
    with open(tmp, "w") as f:
        json.dump(manifest, f, indent=1, sort_keys=True)
    os.replace(tmp, root / "manifest.json")


def is_present(root, manifest, rel):
    size = manifest["files"].get(rel)
    p = root / rel
    return size is not None and p.is_file() and p.stat().st_size == size


def scratch_dir(root):
    """Scratch space for the intermediate .v files (up to 2 GiB per picture): memory when there
    is plenty, else the corpus folder's disk."""
    shm = Path("/dev/shm")
    try:
        if shm.is_dir() and shutil.disk_usage(shm).free > 8 * 2**30 and os.access(shm, os.W_OK):
            return shm
    except OSError:
        pass
    return root


def ensure(root, quick, log=print):
    """Makes the missing files of the corpus; returns {set: [absolute paths]}."""
    root = Path(root)
    root.mkdir(parents=True, exist_ok=True)
    manifest = load_manifest(root)
    wanted = expected_files(quick)
    missing = [(s, rel) for s, rels in wanted.items() for rel in rels
               if not is_present(root, manifest, rel)]
    if not missing:
        return {s: [str(root / rel) for rel in rels] for s, rels in wanted.items()}
    log(f"corpus: generating {len(missing)} file(s) in {root}")
    with tempfile.TemporaryDirectory(prefix="tamsel-corpus-", dir=scratch_dir(root)) as tmp, \
            ThreadPoolExecutor(max_workers=2) as pool:
        # The base pictures the missing files are cut from, two at a time.
        bases = {}
        for s, rel in missing:
            index = int(Path(rel).stem.rsplit("_", 1)[1]) - 1
            number = cut_spec(s, index)[0]
            bases.setdefault((s, number), str(Path(tmp) / f"{s}-{number}.v"))

        def make(key):
            s, number = key
            with tempfile.TemporaryDirectory(dir=tmp) as work:
                make_base(Vips(work), s, number, bases[key])

        for key, _ in zip(bases, pool.map(make, bases)):
            log(f"corpus: base picture {key[0]} {key[1] + 1} made")

        def make_file(item):
            s, rel = item
            dest = root / rel
            dest.parent.mkdir(parents=True, exist_ok=True)
            index = int(dest.stem.rsplit("_", 1)[1]) - 1
            part = dest.with_name(f".{dest.stem}.part{dest.suffix}")
            cut(s, bases[(s, cut_spec(s, index)[0])], index, str(part))
            return s, rel, index, part

        made = []
        try:
            for n, (s, rel, index, part) in enumerate(pool.map(make_file, missing), 1):
                made.append((s, rel, index, part))
                if n % 10 == 0 or n == len(missing):
                    log(f"corpus: [{n}/{len(missing)}] cut")
            write_exif([(index, str(part)) for s, rel, index, part in made if s == "jpeg"])
            for s, rel, index, part in made:
                dest = root / rel
                os.replace(part, dest)
                manifest["files"][rel] = dest.stat().st_size
            save_manifest(root, manifest)
        finally:
            for _, _, _, part in made:
                part.unlink(missing_ok=True)
    return {s: [str(root / rel) for rel in rels] for s, rels in wanted.items()}


def main():
    ap = argparse.ArgumentParser(description="Generate the benchmark corpus.")
    ap.add_argument("--quick", action="store_true", help="only the files of a quick run")
    ap.add_argument("--dir", default=str(Path(__file__).resolve().parent / "corpus"),
                    help="corpus folder (default: bench/corpus)")
    args = ap.parse_args()
    for tool in ("vips", "exiftool"):
        if shutil.which(tool) is None:
            sys.exit(f"make_corpus: {tool} not found; run bench/setup first")
    try:
        ensure(args.dir, args.quick)
    except RuntimeError as e:
        sys.exit(f"make_corpus: {e}")


if __name__ == "__main__":
    main()
