"""A tiny RGBA canvas with PNG and ICO writers, so the artwork needs nothing beyond Python."""

import struct
import zlib


class Canvas:
    def __init__(self, width, height, background=(0, 0, 0, 0), scale=1):
        """A width x height drawing-unit canvas stored at scale pixels per unit, so one drawing serves
        every size it is shipped at."""
        self.scale = scale
        self.width = int(round(width * scale))
        self.height = int(round(height * scale))
        self.pixels = [list(background) for _ in range(self.width * self.height)]

    def _blend(self, x, y, color, coverage=1.0):
        if not (0 <= x < self.width and 0 <= y < self.height) or coverage <= 0:
            return
        r, g, b, a = color
        a = a * min(coverage, 1.0) / 255.0
        dst = self.pixels[y * self.width + x]
        out_a = a + dst[3] / 255.0 * (1 - a)
        if out_a <= 0:
            return
        for i, c in enumerate((r, g, b)):
            dst[i] = round((c * a + dst[i] * dst[3] / 255.0 * (1 - a)) / out_a)
        dst[3] = round(out_a * 255)

    def fill(self, inside, color, samples=None, box=None):
        """Fills every pixel by the share of its sub-samples for which inside(x, y) holds; x and y are
        drawing units. box (x0, y0, x1, y1, in units) bounds the pixels tried."""
        if samples is None:
            samples = 4 if self.scale < 4 else 2
        s = float(self.scale)
        x0, y0, x1, y1 = box if box else (0, 0, self.width / s, self.height / s)
        step = 1.0 / samples
        for y in range(max(0, int(y0 * s) - 1), min(self.height, int(y1 * s) + 2)):
            for x in range(max(0, int(x0 * s) - 1), min(self.width, int(x1 * s) + 2)):
                hits = 0
                for sy in range(samples):
                    for sx in range(samples):
                        if inside((x + (sx + 0.5) * step) / s, (y + (sy + 0.5) * step) / s):
                            hits += 1
                if hits:
                    self._blend(x, y, color, hits / (samples * samples))

    def rect(self, x, y, w, h, color, radius=0.0):
        def inside(px, py):
            if not (x <= px <= x + w and y <= py <= y + h):
                return False
            if radius <= 0:
                return True
            cx = min(max(px, x + radius), x + w - radius)
            cy = min(max(py, y + radius), y + h - radius)
            return (px - cx) ** 2 + (py - cy) ** 2 <= radius * radius
        self.fill(inside, color, box=(x, y, x + w, y + h))

    def ellipse(self, cx, cy, rx, ry, color, inner=0.0):
        def inside(px, py):
            d = ((px - cx) / rx) ** 2 + ((py - cy) / ry) ** 2
            return inner * inner <= d <= 1.0
        self.fill(inside, color, box=(cx - rx, cy - ry, cx + rx, cy + ry))

    def arc_band(self, cx, cy, r_out, r_in, color, upper_only=True):
        def inside(px, py):
            d = (px - cx) ** 2 + (py - cy) ** 2
            return r_in * r_in <= d <= r_out * r_out and (not upper_only or py <= cy)
        self.fill(inside, color, box=(cx - r_out, cy - r_out, cx + r_out, cy + r_out))

    def polygon(self, points, color):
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
        xs = [p[0] for p in points]
        ys = [p[1] for p in points]
        self.fill(inside, color, box=(min(xs), min(ys), max(xs), max(ys)))

    def vertical_gradient(self, top, bottom):
        # Whole rows at a time: the background is large and needs no antialiasing.
        for y in range(self.height):
            t = y / max(self.height - 1, 1)
            c = tuple(round(a + (b - a) * t) for a, b in zip(top, bottom))
            for x in range(self.width):
                self.pixels[y * self.width + x] = list(c)

    def rgba_rows(self):
        for y in range(self.height):
            row = self.pixels[y * self.width:(y + 1) * self.width]
            yield bytes(v for p in row for v in p)


def _chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png_bytes(canvas):
    raw = b"".join(b"\x00" + row for row in canvas.rgba_rows())
    header = struct.pack(">IIBBBBB", canvas.width, canvas.height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + _chunk(b"IHDR", header) + _chunk(b"IDAT", zlib.compress(raw, 9))
            + _chunk(b"IEND", b""))


def _bmp_entry(canvas):
    """An icon entry as a 32-bit bottom-up DIB with its (all-zero) AND mask."""
    w, h = canvas.width, canvas.height
    header = struct.pack("<IiiHHIIiiII", 40, w, h * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    rows = list(canvas.rgba_rows())
    pixels = b"".join(bytes(v for i in range(0, len(row), 4)
                            for v in (row[i + 2], row[i + 1], row[i], row[i + 3]))
                      for row in reversed(rows))
    mask_stride = ((w + 31) // 32) * 4
    return header + pixels + b"\x00" * (mask_stride * h)


def ico_bytes(canvases, png_from=256):
    """An .ico holding one entry per canvas; entries of png_from pixels or more are PNG-encoded."""
    entries = [png_bytes(c) if c.width >= png_from else _bmp_entry(c) for c in canvases]
    out = struct.pack("<HHH", 0, 1, len(canvases))
    offset = 6 + 16 * len(canvases)
    for c, data in zip(canvases, entries):
        out += struct.pack("<BBBBHHII", c.width % 256, c.height % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(entries)
