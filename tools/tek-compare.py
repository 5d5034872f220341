#!/usr/bin/env python3
"""Compares a picture of the graphics mode with a reference drawing of the same 4014 stream.

    tools/tek-compare.py [--ref-map LEFT,BOTTOM,SCALE] REFERENCE.png PICTURE.png CARD [DIFF.ppm]

REFERENCE is a window that shows the 4096 x 3120 address space, dark background or light.
By default the window is the whole space; --ref-map names where address (0, 0) is in it (its
column LEFT and row BOTTOM, fractions allowed) and its pixels per address unit SCALE, found
from a vector whose addresses are known (a plot's frame, read from the stream). PICTURE is what `picture FILE.png` wrote for CARD
(cga, hercules or ega), scaled to 4:3 by whole factors. Both are brought to the PC's own
pixels, the reference through the same address-to-pixel rule the graphics mode uses, and then
compared after a dilation by one pixel: "missing" are reference pixels with no lit pixel of
the picture within one pixel, "extra" the picture's pixels with none of the reference's.
Each is reported in the four quarters of the screen and as bounding boxes of the connected
areas, so a shifted line or a misplaced label shows where it is. DIFF, when given, is a
colour picture at the PC's resolution: white both, red only in the reference, green only in
the picture. ImageMagick's `convert` reads the PNGs.
"""
import subprocess
import sys

GEOMETRY = {  # width, height, y scale
    "cga": (640, 200, 261),
    "hercules": (720, 348, 455),
    "ega": (640, 350, 458),
}


def read_gray(path):
    data = subprocess.run(["convert", path, "-colorspace", "gray", "-depth", "8", "pgm:-"],
                          check=True, capture_output=True).stdout
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        word = data[pos:end]
        fields.append(word if not fields else int(word))
        pos = end
    w, h = fields[1], fields[2]
    pixels = data[pos + 1:pos + 1 + w * h]
    return w, h, pixels


def lit_mask(w, h, pixels):
    # The background is whatever most pixels are; lit is what differs from it clearly.
    dark = sum(1 for p in pixels if p < 128) * 2 > len(pixels)
    return [[(pixels[y * w + x] >= 128) == dark for x in range(w)] for y in range(h)]


def reference_on_pc(path, card, ref_map):
    width, height, yscale = GEOMETRY[card]
    maxx, maxy = width - 1, height - 1
    w, h, px = read_gray(path)
    lit = lit_mask(w, h, px)
    out = [[False] * width for _ in range(height)]
    for ry in range(h):
        row = lit[ry]
        for rx in range(w):
            if not row[rx]:
                continue
            if ref_map:
                left, bottom, scale = ref_map
                tx = round((rx - left) / scale)
                ty = round((bottom - ry) / scale)
            else:
                tx = (rx * 4096) // w
                ty = ((h - 1 - ry) * 3120) // h
            x = tx * maxx // 4095
            y = ty * yscale // 4095
            if 0 <= x <= maxx and 0 <= y <= maxy:
                out[maxy - y][x] = True
    return out


def picture_on_pc(path, card):
    width, height, _ = GEOMETRY[card]
    w, h, px = read_gray(path)
    fx, fy = w // width, h // height
    lit = lit_mask(w, h, px)
    return [[lit[r * fy][c * fx] for c in range(width)] for r in range(height)]


def dilate(m):
    h, w = len(m), len(m[0])
    out = [[False] * w for _ in range(h)]
    for y in range(h):
        for x in range(w):
            if m[y][x]:
                for dy in (-1, 0, 1):
                    for dx in (-1, 0, 1):
                        if 0 <= y + dy < h and 0 <= x + dx < w:
                            out[y + dy][x + dx] = True
    return out


def areas(m):
    """Bounding boxes (x0, y0, x1, y1, count) of 8-connected areas, largest first."""
    h, w = len(m), len(m[0])
    seen = [[False] * w for _ in range(h)]
    boxes = []
    for y in range(h):
        for x in range(w):
            if m[y][x] and not seen[y][x]:
                stack, box, n = [(x, y)], [x, y, x, y], 0
                seen[y][x] = True
                while stack:
                    cx, cy = stack.pop()
                    n += 1
                    box = [min(box[0], cx), min(box[1], cy), max(box[2], cx), max(box[3], cy)]
                    for dy in (-1, 0, 1):
                        for dx in (-1, 0, 1):
                            nx, ny = cx + dx, cy + dy
                            if 0 <= nx < w and 0 <= ny < h and m[ny][nx] and not seen[ny][nx]:
                                seen[ny][nx] = True
                                stack.append((nx, ny))
                boxes.append((*box, n))
    return sorted(boxes, key=lambda b: -b[4])


def main():
    args = sys.argv[1:]
    ref_map = None
    if args[:1] == ["--ref-map"] and len(args) > 1:
        ref_map = tuple(float(v) for v in args[1].split(","))
        args = args[2:]
    if len(args) not in (3, 4) or args[2] not in GEOMETRY or (ref_map and len(ref_map) != 3):
        sys.exit(__doc__)
    card = args[2]
    ref = reference_on_pc(args[0], card, ref_map)
    pic = picture_on_pc(args[1], card)
    h, w = len(ref), len(ref[0])
    near_ref, near_pic = dilate(ref), dilate(pic)
    missing = [[ref[y][x] and not near_pic[y][x] for x in range(w)] for y in range(h)]
    extra = [[pic[y][x] and not near_ref[y][x] for x in range(w)] for y in range(h)]
    n_ref = sum(map(sum, ref))
    n_pic = sum(map(sum, pic))
    n_missing = sum(map(sum, missing))
    n_extra = sum(map(sum, extra))
    print(f"{card}: reference {n_ref} lit, picture {n_pic} lit; "
          f"missing {n_missing} ({100.0 * n_missing / max(n_ref, 1):.2f} %), "
          f"extra {n_extra} ({100.0 * n_extra / max(n_pic, 1):.2f} %)")
    for name, m in (("missing", missing), ("extra", extra)):
        for x0, y0, x1, y1, n in areas(m)[:8]:
            print(f"  {name}: {n:5d} px in x {x0}..{x1}, row {y0}..{y1}")
    if len(args) == 4:
        with open(args[3], "wb") as f:
            f.write(b"P6\n%d %d\n255\n" % (w, h))
            for y in range(h):
                for x in range(w):
                    r, p = ref[y][x], pic[y][x]
                    f.write(bytes((255, 255, 255) if r and p else (255, 0, 0) if r else
                                  (0, 255, 0) if p else (0, 0, 0)))


if __name__ == "__main__":
    main()
