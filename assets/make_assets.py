#!/usr/bin/env python3
"""Draws the window's pictures as PNG files next to this script.

Standard library only. Shapes are sampled 4 x 4 per pixel for smooth edges;
letters are drawn from strokes of our own, so no font is needed and the
output is the same on every machine. Run it again after changing a drawing:
    python3 assets/make_assets.py
"""

import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SS = 4  # samples per pixel side


def hex_rgb(text):
    text = text.lstrip("#")
    return tuple(int(text[i:i + 2], 16) for i in (0, 2, 4))


class Canvas:
    def __init__(self, width, height, background=None):
        self.w, self.h = width, height
        fill = (0.0, 0.0, 0.0, 0.0)
        if background:
            r, g, b = hex_rgb(background)
            fill = (r / 255, g / 255, b / 255, 1.0)
        self.px = [list(fill) for _ in range(width * height)]

    def _blend(self, x, y, colour, coverage):
        if coverage <= 0:
            return
        r, g, b = colour[0] / 255, colour[1] / 255, colour[2] / 255
        a = coverage * (colour[3] if len(colour) > 3 else 1.0)
        p = self.px[y * self.w + x]
        out_a = a + p[3] * (1 - a)
        if out_a <= 0:
            return
        for i, c in enumerate((r, g, b)):
            p[i] = (c * a + p[i] * p[3] * (1 - a)) / out_a
        p[3] = out_a

    def shape(self, inside, bbox, colour):
        """Fills the points where inside(x, y) holds; bbox bounds them."""
        if isinstance(colour, str):
            colour = hex_rgb(colour)
        x0 = max(0, int(math.floor(bbox[0])))
        y0 = max(0, int(math.floor(bbox[1])))
        x1 = min(self.w, int(math.ceil(bbox[2])) + 1)
        y1 = min(self.h, int(math.ceil(bbox[3])) + 1)
        step = 1.0 / SS
        offsets = [(i + 0.5) * step for i in range(SS)]
        for y in range(y0, y1):
            for x in range(x0, x1):
                hits = 0
                for oy in offsets:
                    for ox in offsets:
                        if inside(x + ox, y + oy):
                            hits += 1
                self._blend(x, y, colour, hits / (SS * SS))

    def rect(self, x, y, w, h, colour, radius=0.0):
        r = min(radius, w / 2, h / 2)

        def inside(px, py):
            if px < x or px > x + w or py < y or py > y + h:
                return False
            cx = min(max(px, x + r), x + w - r)
            cy = min(max(py, y + r), y + h - r)
            return (px - cx) ** 2 + (py - cy) ** 2 <= r * r + 1e-9

        self.shape(inside, (x, y, x + w, y + h), colour)

    def strokes(self, lines, width, colour):
        """Draws polylines (lists of points) with round ends and joins."""
        segs = []
        for line in lines:
            if len(line) == 1:
                segs.append((line[0], line[0]))
            segs.extend(zip(line, line[1:]))
        half = width / 2
        xs = [p[0] for s in segs for p in s]
        ys = [p[1] for s in segs for p in s]
        bbox = (min(xs) - half, min(ys) - half, max(xs) + half, max(ys) + half)

        def inside(px, py):
            for (ax, ay), (bx, by) in segs:
                dx, dy = bx - ax, by - ay
                ll = dx * dx + dy * dy
                t = 0.0 if ll == 0 else max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / ll))
                qx, qy = ax + t * dx - px, ay + t * dy - py
                if qx * qx + qy * qy <= half * half:
                    return True
            return False

        self.shape(inside, bbox, colour)

    def polygon(self, points, colour):
        xs = [p[0] for p in points]
        ys = [p[1] for p in points]

        def inside(px, py):
            result = False
            j = len(points) - 1
            for i in range(len(points)):
                xi, yi = points[i]
                xj, yj = points[j]
                if (yi > py) != (yj > py) and px < (xj - xi) * (py - yi) / (yj - yi) + xi:
                    result = not result
                j = i
            return result

        self.shape(inside, (min(xs), min(ys), max(xs), max(ys)), colour)

    def save(self, name):
        raw = bytearray()
        for y in range(self.h):
            raw.append(0)
            for x in range(self.w):
                r, g, b, a = self.px[y * self.w + x]
                raw.extend(int(round(max(0.0, min(1.0, v)) * 255)) for v in (r, g, b, a))

        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

        png = b"\x89PNG\r\n\x1a\n"
        png += chunk(b"IHDR", struct.pack(">IIBBBBB", self.w, self.h, 8, 6, 0, 0, 0))
        png += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
        png += chunk(b"IEND", b"")
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(png)


def arc(cx, cy, rx, ry, a0, a1, n=24):
    """Points along an ellipse arc; angles in degrees, y grows downwards."""
    return [(cx + rx * math.cos(math.radians(a0 + (a1 - a0) * i / n)),
             cy + ry * math.sin(math.radians(a0 + (a1 - a0) * i / n))) for i in range(n + 1)]


# Letters in a box one unit high; each entry is (advance, polylines).
LATIN = {
    "T": (0.7, [[(0, 0), (0.7, 0)], [(0.35, 0), (0.35, 1)]]),
    "E": (0.6, [[(0.6, 0), (0, 0), (0, 1), (0.6, 1)], [(0, 0.5), (0.5, 0.5)]]),
    "S": (0.66, [arc(0.33, 0.255, 0.29, 0.245, -25, -270) + arc(0.33, 0.75, 0.31, 0.25, -90, 155)]),
    "A": (0.76, [[(0, 1), (0.38, 0), (0.76, 1)], [(0.14, 0.64), (0.62, 0.64)]]),
    "R": (0.66, [[(0, 1), (0, 0), (0.36, 0)] + arc(0.36, 0.25, 0.26, 0.25, -90, 90) + [(0, 0.5)],
                 [(0.3, 0.5), (0.64, 1)]]),
    "O": (0.8, [arc(0.4, 0.5, 0.4, 0.5, 0, 360, 48)]),
    "D": (0.72, [[(0.3, 1), (0, 1), (0, 0), (0.3, 0)] + arc(0.3, 0.5, 0.42, 0.5, -90, 90)]),
    "M": (0.84, [[(0, 1), (0, 0), (0.42, 0.72), (0.84, 0), (0.84, 1)]]),
    "G": (0.8, [arc(0.4, 0.5, 0.4, 0.5, -40, -340, 40) + [(0.78, 0.56), (0.46, 0.56)]]),
    " ": (0.4, []),
}


def jamo_j(x0, y0, x1, y1):
    """ㅈ in the box (x0, y0)-(x1, y1)."""
    w, h = x1 - x0, y1 - y0
    mid = x0 + w * 0.55
    return [[(x0, y0), (x1, y0)],
            [(mid, y0), (x0 + w * 0.02, y1)],
            [(x0 + w * 0.55, y0 + h * 0.42), (x1, y1)]]


HANGUL = {
    "합": [[(0.24, 0.03), (0.42, 0.03)], [(0.06, 0.15), (0.6, 0.15)],
          arc(0.33, 0.36, 0.15, 0.12, 0, 360, 32),
          [(0.74, 0.0), (0.74, 0.58)], [(0.74, 0.28), (0.94, 0.28)],
          [(0.16, 0.66), (0.16, 0.98), (0.84, 0.98), (0.84, 0.66)], [(0.16, 0.81), (0.84, 0.81)]],
    "치": [[(0.36, 0.04), (0.36, 0.16)], [(0.08, 0.26), (0.64, 0.26)],
          [(0.38, 0.26), (0.3, 0.55), (0.06, 0.9)], [(0.4, 0.5), (0.66, 0.86)],
          [(0.84, 0.0), (0.84, 1.0)]],
    "기": [[(0.08, 0.14), (0.58, 0.14), (0.56, 0.46), (0.28, 0.9)],
          [(0.84, 0.0), (0.84, 1.0)]],
    "저": jamo_j(0.06, 0.16, 0.54, 0.86) + [[(0.84, 0.0), (0.84, 1.0)], [(0.62, 0.48), (0.84, 0.48)]],
    "장": jamo_j(0.08, 0.06, 0.56, 0.5) + [[(0.76, 0.0), (0.76, 0.56)], [(0.76, 0.27), (0.95, 0.27)],
                                          arc(0.5, 0.8, 0.26, 0.17, 0, 360, 40)],
}


def text(canvas, word, x, y, height, width, colour, spacing=0.18):
    """Draws `word` with its top-left corner at (x, y); returns the end x."""
    for ch in word:
        if ch in HANGUL:
            lines, advance = HANGUL[ch], 1.0
        else:
            advance, lines = LATIN[ch]
        scaled = [[(x + px * height, y + py * height) for px, py in line] for line in lines]
        if scaled:
            canvas.strokes(scaled, width, colour)
        x += (advance + spacing) * height
    return x


def block_mark(canvas, x, y, cell, gap, count=9, colours=("#0B5ED7", "#3D8BFD", "#7FB2FF")):
    """The small squares of the mark, stacked from the bottom row up."""
    order = [(c, r) for r in (2, 1, 0) for c in (0, 1, 2)]
    for i, (c, r) in enumerate(order[:count]):
        canvas.rect(x + c * (cell + gap), y + r * (cell + gap), cell, cell,
                    colours[(2 - r) % len(colours)], radius=cell * 0.18)


def icon(size=64, name="icon.png"):
    k = size / 64
    c = Canvas(size, size)
    c.rect(1 * k, 1 * k, 62 * k, 62 * k, "#FFFFFF", radius=12 * k)
    c.rect(1 * k, 1 * k, 62 * k, 62 * k, (0x0B, 0x5E, 0xD7, 0.12), radius=12 * k)
    block_mark(c, 9 * k, 9 * k, 14 * k, 4 * k)
    c.save(name)


ICON_SIZES = (16, 24, 32, 48, 64, 128, 256)


def installed_icons():
    """The icon in the sizes a desktop installs (icons/hicolor/NxN/apps), and as SVG."""
    for size in ICON_SIZES:
        os.makedirs(os.path.join(HERE, "icons", "%dx%d" % (size, size)), exist_ok=True)
        icon(size, os.path.join("icons", "%dx%d" % (size, size), "tessaro.png"))
    # The same shapes as the PNG drawing, on the same 64-unit grid.
    shapes = ['<rect x="1" y="1" width="62" height="62" rx="12" fill="#FFFFFF"/>',
              '<rect x="1" y="1" width="62" height="62" rx="12" fill="#0B5ED7" '
              'fill-opacity="0.12"/>']
    colours = ("#0B5ED7", "#3D8BFD", "#7FB2FF")
    cell, gap = 14, 4
    for r in (2, 1, 0):
        for col in (0, 1, 2):
            shapes.append('<rect x="%g" y="%g" width="%g" height="%g" rx="%g" fill="%s"/>' % (
                9 + col * (cell + gap), 9 + r * (cell + gap), cell, cell, cell * 0.18,
                colours[(2 - r) % len(colours)]))
    svg = ('<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64" '
           'viewBox="0 0 64 64">\n  ' + "\n  ".join(shapes) + "\n</svg>\n")
    os.makedirs(os.path.join(HERE, "icons", "scalable"), exist_ok=True)
    with open(os.path.join(HERE, "icons", "scalable", "tessaro.svg"), "w") as f:
        f.write(svg)


def banner():
    c = Canvas(316, 56)
    block_mark(c, 4, 7, 12, 3)
    end = text(c, "TESSARO", 64, 6, 28, 4.6, "#1F4E99", spacing=0.22)
    c.strokes([[(64, 42), (end - 6, 42)]], 1.2, "#BBBBBB")
    text(c, "DATA MERGE", 64, 45, 8, 1.5, "#808080", spacing=0.45)
    c.save("banner.png")


def logo():
    c = Canvas(166, 40)
    block_mark(c, 2, 5, 9, 2, colours=("#9FB8DD", "#B7CAE8", "#CFDCF1"))
    text(c, "TESSARO", 44, 11, 18, 3.0, "#AAAAAA", spacing=0.22)
    c.save("logo.png")


def merge_picture():
    c = Canvas(210, 50)
    # two stacks of sheets folding into one block
    c.rect(2, 8, 16, 12, "#7FB2FF", radius=2)
    c.rect(2, 26, 16, 12, "#3D8BFD", radius=2)
    c.strokes([[(21, 14), (30, 23)], [(21, 32), (30, 25)]], 2.4, "#0B5ED7")
    c.polygon([(30, 17), (38, 24), (30, 31)], "#0B5ED7")
    c.rect(40, 10, 20, 28, "#0B5ED7", radius=3)
    text(c, "합치기", 74, 6, 38, 5.2, "#0B5ED7", spacing=0.16)
    c.save("merge_button.png")


def save_picture():
    c = Canvas(96, 40)
    # a tray with an arrow going into it
    c.strokes([[(4, 22), (4, 32), (22, 32), (22, 22)]], 2.4, "#555555")
    c.strokes([[(13, 6), (13, 22)]], 2.6, "#0B5ED7")
    c.polygon([(7, 18), (19, 18), (13, 26)], "#0B5ED7")
    text(c, "저장", 30, 7, 26, 3.6, "#333333", spacing=0.14)
    c.save("save_button.png")


def glyphs():
    start = Canvas(16, 16)
    start.polygon([(4, 2), (14, 8), (4, 14)], "#1E9E4A")
    start.save("glyph_start.png")
    sheet = Canvas(16, 16)
    sheet.rect(2, 1, 12, 14, "#FFFFFF", radius=1)
    sheet.strokes([[(2.5, 1.5), (13.5, 1.5), (13.5, 14.5), (2.5, 14.5), (2.5, 1.5)]], 1, "#808080")
    sheet.strokes([[(5, 5), (11, 5)], [(5, 8), (11, 8)], [(5, 11), (9, 11)]], 1, "#0B5ED7")
    sheet.save("glyph_sheet.png")


def frames():
    """20 frames: sixteen squares drop in one by one and pile into a 4 x 4 block."""
    cell, gap, origin = 6, 2, 1
    slots = [(col, row) for row in (3, 2, 1, 0) for col in (0, 1, 2, 3)]
    shades = ("#0B5ED7", "#2F7DE8", "#5C9CF5", "#8DBBFF")
    for k in range(20):
        c = Canvas(32, 32)
        settled = min(k, 16)
        for i in range(settled):
            col, row = slots[i]
            c.rect(origin + col * (cell + gap), origin + row * (cell + gap), cell, cell,
                   shades[3 - row], radius=1.2)
        if k < 16:
            # the next square on its way down, a row above where it lands
            col, row = slots[k]
            c.rect(origin + col * (cell + gap), origin + max(row - 1, 0) * (cell + gap) - 3,
                   cell, cell, (0x8D, 0xBB, 0xFF, 0.6), radius=1.2)
        else:
            # the finished block glows for the last frames
            glow = 0.15 + 0.1 * (k - 16)
            c.rect(0, 0, 32, 32, (0x0B, 0x5E, 0xD7, glow), radius=3)
        c.save("frame_%02d.png" % k)


if __name__ == "__main__":
    icon()
    installed_icons()
    banner()
    logo()
    merge_picture()
    save_picture()
    glyphs()
    frames()
