#!/usr/bin/env python3
"""Draw the Wembrick application icon and the tray glimmer icon.

Writes two files relative to the repository root:
  resources/png/Wembrick_256.ico  seven PNG-encoded images, 256 px down to 16 px,
                                  fully opaque: a bold brick "W" on a warm gradient
  resources/png/glimmet_512.png   a four-pointed glimmer with a soft glow on a
                                  transparent background

Standard library only. Shapes are signed-distance functions in unit coordinates
(0..1, y pointing down). Each pixel is shaded once at its centre, and with 4x4
samples wherever a hard edge passes within about a pixel, so the output is
anti-aliased and the same bytes come out on every run.
"""

import math
import os
import struct
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ICO_SIZES = (256, 128, 64, 48, 32, 24, 16)
SS = 4  # samples per axis on edge pixels


def clamp(v, lo=0.0, hi=1.0):
    return lo if v < lo else hi if v > hi else v


def mix(a, b, t):
    return tuple(x + (y - x) * t for x, y in zip(a, b))


def smoothstep(e0, e1, v):
    t = clamp((v - e0) / (e1 - e0))
    return t * t * (3.0 - 2.0 * t)


def rgb(hex_colour):
    return tuple(int(hex_colour[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


# ---------------------------------------------------------------- shapes

def make_polygon(points):
    """Precompute edges for sd_polygon: (x0, y0, ex, ey, 1/|e|^2, y1)."""
    edges = []
    n = len(points)
    for i in range(n):
        x0, y0 = points[i]
        x1, y1 = points[i - 1]
        ex, ey = x1 - x0, y1 - y0
        edges.append((x0, y0, ex, ey, 1.0 / (ex * ex + ey * ey), y1))
    return edges


def sd_polygon(px, py, edges):
    """Signed distance to a polygon: negative inside."""
    best = 1e9
    inside = False
    for x0, y0, ex, ey, inv, y1 in edges:
        wx, wy = px - x0, py - y0
        t = clamp((wx * ex + wy * ey) * inv)
        bx, by = wx - ex * t, wy - ey * t
        d = bx * bx + by * by
        if d < best:
            best = d
        c1, c2, c3 = py >= y0, py < y1, ex * wy > ey * wx
        if (c1 and c2 and c3) or (not c1 and not c2 and not c3):
            inside = not inside
    d = math.sqrt(best)
    return -d if inside else d


def sd_sparkle(px, py, cx, cy, r):
    """Four-pointed star: the square of half-size r minus four corner circles
    of radius r, which leaves concave sides and needle-thin tips."""
    x, y = abs(px - cx), abs(py - cy)
    box = max(x, y) - r
    hole = r - math.hypot(x - r, y - r)
    return max(box, hole)


# ---------------------------------------------------------------- app icon

# A bold W; the strokes are wide enough to stay readable at 16 px.
W_EDGES = make_polygon([
    (0.09, 0.21), (0.29, 0.21), (0.38, 0.56), (0.44, 0.33), (0.56, 0.33),
    (0.62, 0.56), (0.71, 0.21), (0.91, 0.21), (0.745, 0.80), (0.555, 0.80),
    (0.50, 0.60), (0.445, 0.80), (0.255, 0.80),
])
W_TOP, W_BOTTOM = 0.21, 0.80
ROWS = 5
ROW_H = (W_BOTTOM - W_TOP) / ROWS
BRICK_W = 0.19
MORTAR = 0.016
SHADOW_DX, SHADOW_DY = 0.012, 0.022

BG_TOP, BG_BOTTOM = rgb("2c1038"), rgb("701c2c")
GLOW = rgb("ff8a3c")
BRICK_TOP, BRICK_BOTTOM = rgb("ffd06a"), rgb("e2582a")
MORTAR_COLOUR = rgb("5a1624")
SHADOW = rgb("14040c")


def brick_cell(x, y):
    """Row, column and distance to the nearest mortar line inside the W."""
    row = min(ROWS - 1, max(0, int((y - W_TOP) / ROW_H)))
    k = min(ROWS - 1, max(1, round((y - W_TOP) / ROW_H)))
    d_row = abs(y - (W_TOP + k * ROW_H))  # interior row lines only
    u = x - 0.5 + (BRICK_W / 2 if row % 2 else 0.0)
    col = math.floor(u / BRICK_W)
    lx = u - col * BRICK_W
    d_joint = min(lx, BRICK_W - lx)
    return row, col, min(d_row, d_joint)


def brick_tint(row, col):
    h = ((row * 73856093) ^ (col * 19349663)) & 0xFFFF
    return (h % 13 - 6) / 100.0  # -0.06 .. +0.06


def app_shade(x, y, size):
    # Background: vertical gradient, warm glow behind the letter, dark corners.
    c = mix(BG_TOP, BG_BOTTOM, y)
    r = math.hypot(x - 0.5, y - 0.52)
    c = mix(c, GLOW, 0.45 * clamp(1.0 - r / 0.6) ** 2)
    c = mix(c, (0.0, 0.0, 0.0), 0.35 * smoothstep(0.45, 0.75, r))
    d = sd_polygon(x, y, W_EDGES)
    if d > 0:
        ds = sd_polygon(x - SHADOW_DX, y - SHADOW_DY, W_EDGES)
        return mix(c, SHADOW, 0.6 * smoothstep(0.05, -0.01, ds))
    # The letter: warm gradient, top half lifted as a soft highlight.
    t = (y - W_TOP) / (W_BOTTOM - W_TOP)
    c = mix(BRICK_TOP, BRICK_BOTTOM, t)
    c = mix(c, (1.0, 1.0, 1.0), 0.18 * smoothstep(0.55, 0.0, t))
    if size >= 48:  # bricks only where the mortar is at least a pixel wide
        row, col, dm = brick_cell(x, y)
        if dm < MORTAR / 2:
            return MORTAR_COLOUR
        ly = (y - W_TOP - row * ROW_H) / ROW_H
        shade = 1.0 + brick_tint(row, col) + 0.12 * (0.5 - ly)
        c = tuple(clamp(v * shade) for v in c)
    return c


def app_edge(x, y, size):
    d = abs(sd_polygon(x, y, W_EDGES))
    if size >= 48:
        d = min(d, abs(brick_cell(x, y)[2] - MORTAR / 2))
    return d


def render_app(size):
    px = []
    for j in range(size):
        for i in range(size):
            cx, cy = (i + 0.5) / size, (j + 0.5) / size
            if app_edge(cx, cy, size) > 0.75 / size:
                c = app_shade(cx, cy, size)
            else:
                acc = [0.0, 0.0, 0.0]
                for sy in range(SS):
                    for sx in range(SS):
                        s = app_shade((i + (sx + 0.5) / SS) / size,
                                      (j + (sy + 0.5) / SS) / size, size)
                        for k in range(3):
                            acc[k] += s[k]
                c = [v / (SS * SS) for v in acc]
            px.append(tuple(int(clamp(v) * 255 + 0.5) for v in c) + (255,))
    return px


# ---------------------------------------------------------------- tray icon

SPARKLES = ((0.5, 0.5, 0.43), (0.79, 0.21, 0.085))  # centre x, y, arm length
STAR_CORE, STAR_TIP = rgb("fffdf0"), rgb("ffc247")
HALO = rgb("ffa83c")


def tray_shade(x, y):
    """Premultiplied (r, g, b, a) of one sample."""
    r = math.hypot(x - 0.5, y - 0.5)
    a = 0.55 * smoothstep(0.48, 0.0, r)  # reaches exactly 0 inside the square
    out = [v * a for v in HALO] + [a]
    for cx, cy, arm in SPARKLES:
        if sd_sparkle(x, y, cx, cy, arm) < 0:
            t = clamp(math.hypot(x - cx, y - cy) / arm * 1.6)
            out = list(mix(STAR_CORE, STAR_TIP, t)) + [1.0]
    return out


def tray_edge(x, y):
    return min(abs(sd_sparkle(x, y, cx, cy, arm)) for cx, cy, arm in SPARKLES)


def render_tray(size):
    px = []
    for j in range(size):
        for i in range(size):
            cx, cy = (i + 0.5) / size, (j + 0.5) / size
            if tray_edge(cx, cy) > 0.75 / size:
                p = tray_shade(cx, cy)
            else:
                p = [0.0] * 4
                for sy in range(SS):
                    for sx in range(SS):
                        s = tray_shade((i + (sx + 0.5) / SS) / size,
                                       (j + (sy + 0.5) / SS) / size)
                        for k in range(4):
                            p[k] += s[k] / (SS * SS)
            a = clamp(p[3])
            a8 = int(a * 255 + 0.5)
            if a8 == 0:
                px.append((0, 0, 0, 0))
            else:  # PNG stores straight (not premultiplied) colour
                px.append(tuple(int(clamp(v / a) * 255 + 0.5) for v in p[:3]) + (a8,))
    return px


# ---------------------------------------------------------------- encoding

def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else b if pb <= pc else c


def filter_rows(pixels, size):
    """Pick, per row, the PNG filter with the smallest sum of absolute bytes."""
    stride = size * 4
    flat = bytes(v for p in pixels for v in p)
    out = bytearray()
    prev = bytes(stride)
    for y in range(size):
        row = flat[y * stride:(y + 1) * stride]
        left = bytes(4) + row[:-4]
        upleft = bytes(4) + prev[:-4]
        candidates = [
            row,
            bytes((row[i] - left[i]) & 255 for i in range(stride)),
            bytes((row[i] - prev[i]) & 255 for i in range(stride)),
            bytes((row[i] - ((left[i] + prev[i]) >> 1)) & 255 for i in range(stride)),
            bytes((row[i] - paeth(left[i], prev[i], upleft[i])) & 255
                  for i in range(stride)),
        ]
        scores = [sum(v if v < 128 else 256 - v for v in c) for c in candidates]
        best = scores.index(min(scores))
        out.append(best)
        out += candidates[best]
        prev = row
    return bytes(out)


def png_bytes(pixels, size):
    def chunk(tag, data):
        return (struct.pack(">I", len(data)) + tag + data
                + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF))
    ihdr = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    idat = zlib.compress(filter_rows(pixels, size), 9)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", idat)
            + chunk(b"IEND", b""))


def ico_bytes(images):
    """images: list of (size, png data), stored in the given order."""
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    entries, blobs = b"", b""
    for size, data in images:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        blobs += data
        offset += len(data)
    return header + entries + blobs


def main():
    out_dir = os.path.join(ROOT, "resources", "png")
    os.makedirs(out_dir, exist_ok=True)
    images = [(s, png_bytes(render_app(s), s)) for s in ICO_SIZES]
    with open(os.path.join(out_dir, "Wembrick_256.ico"), "wb") as f:
        f.write(ico_bytes(images))
    with open(os.path.join(out_dir, "glimmet_512.png"), "wb") as f:
        f.write(png_bytes(render_tray(512), 512))


if __name__ == "__main__":
    main()
