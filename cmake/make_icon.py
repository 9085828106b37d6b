#!/usr/bin/env python3
"""Draws the programs' icon and writes it as a Windows .ico file.

The picture: a small landscape photo in the lower left corner of a dashed square (the size it had),
with an arrow from the square's far corner down to the photo's corner: a picture made smaller.
It is drawn at each size of the icon, with the lines and the photo's edges on whole pixels, so
that the 16-pixel image stays sharp. Sizes up to 48 are stored as 32-bit bitmaps, 256 as PNG, as
Windows expects. Only Python's standard library is needed.

Usage: make_icon.py OUTPUT.ico [--png-folder DIR]   (DIR: each size also as a PNG, to look at)
"""
import math
import struct
import sys
import zlib

SIZES = (16, 24, 32, 48, 256)
GRID = 16.0  # the design is laid out on a 16 x 16 grid and scaled

OUTLINE = (0x7F, 0x93, 0xA8)      # the dashed square: the picture's size before
FRAME = (0x23, 0x41, 0x5F)        # the photo's edge
SKY_TOP = (0x5E, 0xB8, 0xF5)
SKY_LOW = (0xC8, 0xEC, 0xFF)
SUN = (0xFF, 0xC5, 0x31)
HILL_BACK = (0x2F, 0x8F, 0x46)
HILL_FRONT = (0x5C, 0xBF, 0x4A)
ARROW = (0xE8, 0x56, 0x2A)


def mix(a, b, t):
    return tuple(x + (y - x) * t for x, y in zip(a, b))


class Layout:
    """The design at one size, in pixels."""

    def __init__(self, size):
        self.size = size
        unit = size / GRID
        self.line = max(1, round(unit))
        # The photo: 10 x 10 of the 16 x 16 square, in its lower left corner.
        self.photo = (0, round(6 * unit), round(10 * unit), size)
        self.unit = unit

    def dashed(self, x, y):
        """Whether the pixel at (x, y) is a dash of the square's outline."""
        s, w = self.size, self.line
        if not (x < w or y < w or x >= s - w or y >= s - w):
            return False
        along = x if (y < w or y >= s - w) else y
        return (along // w) % 3 != 2  # dashes of two line widths, gaps of one

    def photo_color(self, px, py):
        """The photo's colour at the point (px, py), which lies inside it."""
        left, top, right, bottom = self.photo
        w = self.line
        if px < left + w or px >= right - w or py < top + w or py >= bottom - w:
            return FRAME
        u = (px - left) / (right - left)
        v = (py - top) / (bottom - top)
        if (u - 0.22) ** 2 + (v - 1.42) ** 2 < 0.78 ** 2:
            return HILL_FRONT
        if (u - 0.86) ** 2 + (v - 1.22) ** 2 < 0.60 ** 2:
            return HILL_BACK
        if (u - 0.66) ** 2 + (v - 0.36) ** 2 < 0.15 ** 2:
            return SUN
        return mix(SKY_TOP, SKY_LOW, min(1.0, max(0.0, v / 0.7)))

    def in_arrow(self, px, py):
        """Whether the point (px, py) lies on the arrow: two legs of the head that meet at the
        photo's corner, and a shaft from there towards the square's far corner, all one line wide.
        The tip sits on the pixel grid, so that a line of one pixel stays one pixel."""
        left, top, right, bottom = self.photo
        half = self.line / 2
        tipx, tipy = right + half, top - half
        leg = round(3 * self.unit)
        shaft = round(4 * self.unit)
        dx, dy = px - tipx, py - tipy
        if -half <= dx <= leg + half and abs(dy) <= half:
            return True
        if -half <= -dy <= leg + half and abs(dx) <= half:
            return True
        across = abs(dx + dy) / math.sqrt(2)
        along = (dx - dy) / math.sqrt(2)
        return across <= half and 0 <= along <= shaft * math.sqrt(2)

    def color(self, px, py):
        """Colour and opacity of the point (px, py) in pixels."""
        left, top, right, bottom = self.photo
        if left <= px < right and top <= py < bottom:
            return self.photo_color(px, py), 1.0
        # A diagonal one pixel wide is drawn as a staircase of whole pixels rather than shaded.
        ax, ay = (int(px) + 0.5, int(py) + 0.5) if self.line == 1 else (px, py)
        if self.in_arrow(ax, ay):
            return ARROW, 1.0
        if self.dashed(int(px), int(py)):
            return OUTLINE, 1.0
        return (0, 0, 0), 0.0


def render(size):
    """Rows of (red, green, blue, alpha) bytes, top row first."""
    layout = Layout(size)
    samples = 4 if size <= 48 else 3  # per side of a pixel
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            r = g = b = a = 0.0
            for j in range(samples):
                for i in range(samples):
                    (cr, cg, cb), ca = layout.color(x + (i + 0.5) / samples, y + (j + 0.5) / samples)
                    r, g, b, a = r + cr * ca, g + cg * ca, b + cb * ca, a + ca
            n = samples * samples
            if a > 0:
                row.append((round(r / a), round(g / a), round(b / a), round(255 * a / n)))
            else:
                row.append((0, 0, 0, 0))
        rows.append(row)
    return rows


def png_bytes(rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    size = len(rows)
    raw = b"".join(b"\0" + bytes(c for pixel in row for c in pixel) for row in rows)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + \
        chunk(b"IEND", b"")


def dib_bytes(rows):
    """An icon image as Windows stores it: a bitmap header of twice the height, the pixels as
    blue, green, red, alpha from the bottom row up, then the mask of one bit a pixel (all 0: the
    alpha decides)."""
    size = len(rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    mask_row = ((size + 31) // 32) * 4
    return header + pixels + bytes(mask_row * size)


def ico_bytes(images):
    """images: (size, bytes) pairs, smallest first."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        side = 0 if size >= 256 else size  # 0 stands for 256
        out += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(data for _, data in images)


def main(argv):
    if len(argv) not in (2, 4) or (len(argv) == 4 and argv[2] != "--png-folder"):
        sys.exit(__doc__.strip().splitlines()[-1])
    images = []
    for size in SIZES:
        rows = render(size)
        images.append((size, png_bytes(rows) if size >= 256 else dib_bytes(rows)))
        if len(argv) == 4:
            with open(f"{argv[3]}/icon-{size}.png", "wb") as f:
                f.write(png_bytes(rows))
    with open(argv[1], "wb") as f:
        f.write(ico_bytes(images))


if __name__ == "__main__":
    main(sys.argv)
