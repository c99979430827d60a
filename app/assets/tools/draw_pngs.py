#!/usr/bin/env python3
"""Draws the two raster assets (back arrow, empty-state picture) as anti-aliased PNGs.

Pure Python (zlib + struct): run `python3 app/assets/tools/draw_pngs.py` from the repository
root to regenerate app/assets/images/icon/*.png.
"""
import math
import os
import struct
import zlib

OUT = os.path.join(os.path.dirname(__file__), "..", "images", "icon")


def seg_dist(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


class Canvas:
    def __init__(self, w, h):
        self.w, self.h = w, h
        self.px = [[(0, 0, 0, 0)] * w for _ in range(h)]

    def blend(self, x, y, rgb, a):
        if a <= 0:
            return
        r0, g0, b0, a0 = self.px[y][x]
        a0 /= 255.0
        out_a = a + a0 * (1 - a)
        if out_a <= 0:
            return
        mix = lambda c, c0: (c * a + c0 * a0 * (1 - a)) / out_a
        self.px[y][x] = (round(mix(rgb[0], r0)), round(mix(rgb[1], g0)),
                         round(mix(rgb[2], b0)), round(out_a * 255))

    def shape(self, dist, rgb, alpha=1.0):
        """Fills where dist(x, y) < 0, with one pixel of anti-aliasing."""
        for y in range(self.h):
            for x in range(self.w):
                d = dist(x + 0.5, y + 0.5)
                cover = max(0.0, min(1.0, 0.5 - d))
                self.blend(x, y, rgb, cover * alpha)

    def stroke(self, points, width, rgb, alpha=1.0):
        segs = list(zip(points, points[1:]))
        self.shape(lambda x, y: min(seg_dist(x, y, *a, *b) for a, b in segs) - width / 2,
                   rgb, alpha)

    def save(self, path):
        raw = b"".join(b"\x00" + b"".join(struct.pack("BBBB", *p) for p in row)
                       for row in self.px)
        chunk = lambda t, d: (struct.pack(">I", len(d)) + t + d +
                              struct.pack(">I", zlib.crc32(t + d) & 0xFFFFFFFF))
        with open(path, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n")
            f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", self.w, self.h, 8, 6, 0, 0, 0)))
            f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
            f.write(chunk(b"IEND", b""))


def rounded_rect(cx, cy, hw, hh, r):
    def dist(x, y):
        qx, qy = abs(x - cx) - hw + r, abs(y - cy) - hh + r
        return math.hypot(max(qx, 0), max(qy, 0)) + min(max(qx, qy), 0) - r
    return dist


def nav_back():
    c = Canvas(64, 64)
    c.stroke([(38, 16), (22, 32), (38, 48)], 5, (255, 255, 255))
    c.save(os.path.join(OUT, "icon_nav_back.png"))


def empty_state():
    c = Canvas(320, 240)
    muted, light, accent = (0x5A, 0x63, 0x86), (0x8A, 0x93, 0xB8), (0xFE, 0x9D, 0x08)
    # Ground shadow.
    c.shape(lambda x, y: math.hypot((x - 160) / 110, (y - 206) / 12) * 12 - 12, muted, 0.35)
    # An open box: body, then the two lid flaps.
    body = rounded_rect(160, 150, 78, 50, 10)
    c.shape(lambda x, y: abs(body(x, y)) - 2.5, light)
    c.stroke([(82, 112), (160, 130), (238, 112)], 5, light)
    c.stroke([(82, 112), (56, 82), (128, 68), (160, 100)], 5, light)
    c.stroke([(238, 112), (264, 82), (192, 68), (160, 100)], 5, light)
    # Dashed line inside the box.
    for x0 in range(118, 202, 18):
        c.stroke([(x0, 162), (x0 + 9, 162)], 5, muted)
    # A small sparkle above.
    c.stroke([(160, 18), (160, 44)], 4, accent)
    c.stroke([(147, 31), (173, 31)], 4, accent)
    c.shape(lambda x, y: math.hypot(x - 214, y - 40) - 5, accent, 0.8)
    c.shape(lambda x, y: math.hypot(x - 104, y - 46) - 4, light, 0.8)
    c.save(os.path.join(OUT, "icon_empty.png"))


if __name__ == "__main__":
    os.makedirs(OUT, exist_ok=True)
    nav_back()
    empty_state()
