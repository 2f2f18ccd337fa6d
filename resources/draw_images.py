#!/usr/bin/env python3
"""Draws the module's images: the tool icon and the mode-bar buttons in a dark and a
light theme (a light glyph for the dark interface, a dark one for the light interface).

    draw_images.py FOLDER

writes every image as a 32 x 32 RGBA PNG into FOLDER (made when missing). Each glyph
is a union of simple shapes in a unit square (x right, y down), sampled 4 x 4 times
per pixel for smooth edges. The output depends on nothing but this file."""

import math
import os
import struct
import sys
import zlib

SIZE = 32
SAMPLES = 4

THEMES = {"dark": (224, 224, 224), "light": (51, 51, 51)}
BADGE = (230, 72, 50)
ACCENT = (250, 190, 40)


def circle(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def ring(cx, cy, inner, outer):
    return lambda x, y: inner * inner <= (x - cx) ** 2 + (y - cy) ** 2 <= outer * outer


def rect(x0, y0, x1, y1):
    return lambda x, y: x0 <= x <= x1 and y0 <= y <= y1


def triangle(a, b, c):
    def side(p, q, x, y):
        return (q[0] - p[0]) * (y - p[1]) - (q[1] - p[1]) * (x - p[0])

    def inside(x, y):
        s = (side(a, b, x, y), side(b, c, x, y), side(c, a, x, y))
        return all(v >= 0 for v in s) or all(v <= 0 for v in s)

    return inside


def segment(a, b, width):
    dx, dy = b[0] - a[0], b[1] - a[1]
    length2 = dx * dx + dy * dy

    def inside(x, y):
        t = max(0.0, min(1.0, ((x - a[0]) * dx + (y - a[1]) * dy) / length2))
        px, py = a[0] + t * dx - x, a[1] + t * dy - y
        return px * px + py * py <= (width / 2) ** 2

    return inside


def union(*shapes):
    return lambda x, y: any(s(x, y) for s in shapes)


def minus(shape, hole):
    return lambda x, y: shape(x, y) and not hole(x, y)


def arc_arrow(cx, cy, radius, width, start, end):
    """A ring segment from angle start to end (degrees, clockwise on screen) with an
    arrowhead at its end pointing along the turn."""

    def band(x, y):
        d = math.hypot(x - cx, y - cy)
        if abs(d - radius) > width / 2:
            return False
        a = math.degrees(math.atan2(y - cy, x - cx)) % 360
        return (a - start) % 360 <= (end - start) % 360

    e = math.radians(end)
    px, py = cx + radius * math.cos(e), cy + radius * math.sin(e)
    tx, ty = -math.sin(e), math.cos(e)  # the turning direction
    nx, ny = math.cos(e), math.sin(e)
    head = triangle(
        (px + 0.16 * tx, py + 0.16 * ty),
        (px + 0.13 * nx, py + 0.13 * ny),
        (px - 0.13 * nx, py - 0.13 * ny),
    )
    return union(band, head)


def gear(cx, cy):
    def teeth(x, y):
        d = math.hypot(x - cx, y - cy)
        a = math.degrees(math.atan2(y - cy, x - cx)) % 45
        return d <= 0.42 and (a <= 11 or a >= 34)

    return minus(union(circle(cx, cy, 0.31), teeth), circle(cx, cy, 0.13))


GLYPHS = {
    "Play": triangle((0.3, 0.18), (0.3, 0.82), (0.82, 0.5)),
    "Sync": union(
        arc_arrow(0.5, 0.5, 0.3, 0.09, 200, 330),
        arc_arrow(0.5, 0.5, 0.3, 0.09, 20, 150),
    ),
    "Viewport_Connect": union(
        rect(0.1, 0.3, 0.64, 0.7),
        triangle((0.6, 0.5), (0.9, 0.28), (0.9, 0.72)),
    ),
    "Light_Sync": union(
        circle(0.5, 0.4, 0.26),
        rect(0.38, 0.6, 0.62, 0.7),
        rect(0.4, 0.74, 0.6, 0.84),
    ),
    "Setting": gear(0.5, 0.5),
}

BADGE_DOT = circle(0.82, 0.18, 0.16)

LOGO = union(ring(0.45, 0.45, 0.2, 0.32), segment((0.6, 0.6), (0.84, 0.84), 0.12))


def coverage(shape):
    """Each pixel's share of samples inside the shape, 0 to 1, row by row."""
    step = 1.0 / (SIZE * SAMPLES)
    rows = []
    for j in range(SIZE):
        row = []
        for i in range(SIZE):
            hits = 0
            for sj in range(SAMPLES):
                y = (j * SAMPLES + sj + 0.5) * step
                for si in range(SAMPLES):
                    x = (i * SAMPLES + si + 0.5) * step
                    hits += shape(x, y)
            row.append(hits / (SAMPLES * SAMPLES))
        rows.append(row)
    return rows


def paint(layers):
    """RGBA rows from (coverage, colour) layers, later layers over earlier ones."""
    pixels = [[(0, 0, 0, 0)] * SIZE for _ in range(SIZE)]
    for cover, colour in layers:
        for j in range(SIZE):
            for i in range(SIZE):
                a = cover[j][i]
                if a == 0:
                    continue
                r, g, b, under = pixels[j][i]
                alpha = a + under / 255 * (1 - a)
                mix = [
                    (c * a + u * under / 255 * (1 - a)) / alpha
                    for c, u in zip(colour, (r, g, b))
                ]
                pixels[j][i] = tuple(round(v) for v in mix) + (round(alpha * 255),)
    return pixels


def png(pixels):
    def chunk(kind, data):
        return (
            struct.pack(">I", len(data))
            + kind
            + data
            + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
        )

    raw = b"".join(b"\x00" + bytes(v for p in row for v in p) for row in pixels)
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (
        b"\x89PNG\r\n\x1a\n"
        + chunk(b"IHDR", header)
        + chunk(b"IDAT", zlib.compress(raw, 9))
        + chunk(b"IEND", b"")
    )


def images():
    """Every image as (file name, RGBA rows)."""
    yield "Qz_light.png", paint([(coverage(LOGO), ACCENT)])
    badge = coverage(BADGE_DOT)
    for name, shape in GLYPHS.items():
        for theme, colour in THEMES.items():
            if name == "Setting":
                # The badge sits in a gap cut around it, so it reads on either theme.
                cut = coverage(minus(shape, circle(0.82, 0.18, 0.22)))
                yield f"Setting_{theme}_badge.png", paint([(cut, colour), (badge, BADGE)])
            yield f"{name}_{theme}.png", paint([(coverage(shape), colour)])


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: draw_images.py FOLDER")
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, pixels in images():
        with open(os.path.join(folder, name), "wb") as out:
            out.write(png(pixels))


if __name__ == "__main__":
    main()
