#!/usr/bin/env python3
"""Draws the bundle's artwork into resources/: icons, device pictures, window icons and the splash clip.

The output is committed, so building needs none of this. Run it again after changing a drawing:
    python3 resources/art/draw.py
The splash clip needs ffmpeg (with libx264); without it the existing clip is kept.
"""

import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import icons  # noqa: E402
import themes  # noqa: E402
from raster import Canvas, ico_bytes, png_bytes  # noqa: E402

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RESOURCES = os.path.join(TOP, "Resources")
ANIMATED = os.path.join(TOP, "AnimatedSvgs")

SIZE = 48
# Device pictures are drawn on a 48-unit grid and shipped at 480 pixels: the home cards show them at
# 230, so a 2x display still gets a pixel per pixel.
DEVICE_SCALE = 10

# Light bodies stay a mid silver, so a white product still stands out on a white card.
LIGHT_BODY = (168, 178, 192, 255)
DARK_BODY = (52, 58, 68, 255)
GOLD_BODY = (212, 175, 92, 255)
ACCENT = (53, 195, 165, 255)
LENS = (20, 24, 30, 255)


def body_colour(stem):
    if "golden" in stem:
        return GOLD_BODY
    return DARK_BODY if stem.endswith("_dark") or "_dark" in stem else LIGHT_BODY


def headset(c, colour, stereo, boom):
    c.arc_band(24, 26, 17, 13.5, colour)
    c.rect(5, 24, 8, 14, colour, radius=3)
    if stereo:
        c.rect(35, 24, 8, 14, colour, radius=3)
    else:
        c.rect(36, 24, 4, 8, colour, radius=2)
    if boom:
        c.polygon([(10, 36), (12, 36), (24, 44), (22, 46)], colour)
        c.ellipse(23, 45, 2.5, 2.5, ACCENT)


def earbuds(c, colour):
    for cx in (16, 32):
        c.ellipse(cx, 20, 7, 8, colour)
        c.rect(cx - 2, 24, 4, 16, colour, radius=2)
        c.ellipse(cx, 18, 2.5, 2.5, ACCENT)


def earbuds_in_case(c, colour):
    """The 610 line: its earbuds standing in their open charging case."""
    c.rect(8, 26, 32, 16, DARK_BODY if colour != DARK_BODY else (120, 128, 140, 255), radius=7)
    for cx in (17, 31):
        c.ellipse(cx, 17, 6, 7, colour)
        c.rect(cx - 2, 20, 4, 10, colour, radius=2)
        c.ellipse(cx, 15, 2.2, 2.2, ACCENT)
    c.rect(20, 36, 8, 2, ACCENT, radius=1)


def base(c, colour, headset_colour):
    headset(c, headset_colour, True, False)
    c.rect(6, 38, 36, 8, colour, radius=3)
    c.rect(20, 40, 8, 2, ACCENT)


def camera(c, colour, wide):
    w = 36 if wide else 28
    x = 24 - w / 2
    c.rect(x, 14, w, 16, colour, radius=6)
    c.ellipse(24, 22, 6, 6, LENS)
    c.ellipse(24, 22, 2.5, 2.5, ACCENT)
    c.rect(20, 30, 8, 10, colour)
    c.rect(14, 40, 20, 3, colour, radius=1.5)


def dongle(c, colour):
    c.rect(18, 6, 12, 10, (170, 176, 186, 255), radius=1)
    c.rect(15, 16, 18, 26, colour, radius=4)
    c.ellipse(24, 34, 2.5, 2.5, ACCENT)


def speaker_bar(c, colour, tall):
    c.rect(4, 18 if tall else 22, 40, 14 if tall else 10, colour, radius=4)
    for x in range(9, 40, 5):
        c.ellipse(x, 25 if tall else 27, 1.2, 1.2, LENS)


def device_picture(stem):
    c = Canvas(SIZE, SIZE, scale=DEVICE_SCALE)
    colour = body_colour(stem)
    if stem.startswith(("blenna_461", "blenna_462", "qaro_", "ob_470", "qnl_640")):
        headset(c, colour, stereo=not stem.startswith("blenna_461") and stem != "qaro_261",
                boom=stem.startswith(("blenna", "qaro")))
        if "_ms_" in stem:
            c.rect(34, 6, 10, 10, ACCENT, radius=2)
    elif stem.startswith("qnl_610_earbuds"):
        earbuds(c, colour)
    elif stem.startswith("qnl_610"):
        earbuds_in_case(c, colour)
    elif stem.startswith("px_"):
        base(c, LIGHT_BODY if "standardbase" in stem else (120, 128, 140, 255), DARK_BODY)
        if stem.startswith("px_282"):
            c.ellipse(40, 10, 3, 3, ACCENT)
    elif stem.startswith("vistora"):
        camera(c, colour, wide="4K" in stem)
    elif stem.startswith(("dongle", "sorvo")):
        dongle(c, colour if stem.startswith("dongle") else (90, 98, 112, 255))
    elif stem.startswith("zintra"):
        speaker_bar(c, colour, tall=stem.endswith("142"))
    else:
        raise ValueError("no drawing for " + stem)
    return c


DEVICE_STEMS = [
    "blenna_461_dark", "blenna_461_ms_dark", "blenna_462_dark", "blenna_462_ms_dark", "dongle_adapter",
    "ob_470", "ob_470_dark", "px_281_davuvevud", "px_281_standardbase", "px_282_davuvevud",
    "px_282_standardbase", "qaro_261", "qaro_262", "qaro_272", "qnl_610", "qnl_610_earbuds",
    "qnl_610_earbuds_golden", "qnl_610_golden", "qnl_640", "qnl_640_dark", "sorvo_adapter", "vistora_4K",
    "vistora_4K_dark", "vistora_HD_dark", "zintra_141", "zintra_142",
]
# The white models the upgrade window names by colour, and the picture it shows for several or an
# unknown accessory, under the "@1x" names it builds.
EXTRA_DEVICE_STEMS = ["blenna_461", "blenna_462", "vistora_HD"]


def avatar_picture():
    avatar = Canvas(40, 40, scale=4)
    for cx, shade in ((15, (160, 172, 188, 255)), (25, (110, 124, 144, 255))):
        avatar.ellipse(cx, 20, 11, 11, shade)
        avatar.ellipse(cx, 17, 4, 4, (240, 244, 248, 255))
        avatar.ellipse(cx, 28, 7, 4, (240, 244, 248, 255))
    return avatar


def other_pictures():
    avatar = avatar_picture()
    # The empty home pages draw it at 320 x 180.
    background = Canvas(64, 36, scale=10)
    background.vertical_gradient((40, 52, 74, 255), (18, 22, 30, 255))
    background.ellipse(50, 8, 10, 10, (53, 195, 165, 60))
    sent = Canvas(48, 48, scale=7)
    sent.ellipse(24, 24, 20, 20, (46, 158, 91, 255))
    sent.polygon([(13, 24), (17, 20), (22, 25), (32, 15), (36, 19), (22, 33)], (255, 255, 255, 255))
    return {"accessory-multiple-avatar.png": avatar, "accessory-multiple-avatar@1x.png": avatar,
            "home_page_background.png": background, "report_issue_sent.png": sent}


def logo(size):
    c = Canvas(size, size)
    s = size / 32.0
    c.ellipse(16 * s, 16 * s, 15 * s, 15 * s, (31, 42, 55, 255))
    c.polygon([(7 * s, 8 * s), (11.5 * s, 8 * s), (16 * s, 20 * s), (20.5 * s, 8 * s), (25 * s, 8 * s),
               (18 * s, 25 * s), (14 * s, 25 * s)], ACCENT)
    return c


def splash_frames(folder, count=20):
    """A dark card on which the accent ring closes and the mark appears."""
    import math
    for i in range(count):
        c = Canvas(96, 54, (18, 22, 30, 255))
        t = (i + 1) / count
        end = 2 * math.pi * t

        def on_ring(px, py, end=end):
            dx, dy = px - 48, py - 27
            d = dx * dx + dy * dy
            if not (14 * 14 <= d <= 18 * 18):
                return False
            angle = (math.atan2(dx, -dy) + 2 * math.pi) % (2 * math.pi)
            return angle <= end
        c.fill(on_ring, ACCENT, samples=2)
        if t > 0.5:
            alpha = int(255 * min(1.0, (t - 0.5) * 2))
            c.polygon([(41, 20), (44, 20), (48, 30), (52, 20), (55, 20), (49.5, 34), (46.5, 34)],
                      (240, 244, 248, alpha))
        with open(os.path.join(folder, "f%03d.png" % i), "wb") as out:
            out.write(png_bytes(c))


def write_splash():
    ffmpeg = shutil.which("ffmpeg")
    target = os.path.join(RESOURCES, "splash.mp4")
    if not ffmpeg:
        print("ffmpeg not found: keeping", target)
        return
    with tempfile.TemporaryDirectory() as work:
        splash_frames(work)
        subprocess.run([ffmpeg, "-loglevel", "error", "-y", "-framerate", "10", "-i",
                        os.path.join(work, "f%03d.png"), "-c:v", "libx264", "-preset", "veryslow", "-crf",
                        "32", "-pix_fmt", "yuv420p", "-movflags", "+faststart", "-map_metadata", "-1",
                        "-fflags", "+bitexact", "-flags:v", "+bitexact", target], check=True)


def main():
    os.makedirs(RESOURCES, exist_ok=True)
    os.makedirs(ANIMATED, exist_ok=True)
    icons.write_all(RESOURCES, ANIMATED)
    for stem in DEVICE_STEMS + EXTRA_DEVICE_STEMS:
        with open(os.path.join(RESOURCES, stem + "@1x.png"), "wb") as out:
            out.write(png_bytes(device_picture(stem)))
    for name, canvas in other_pictures().items():
        with open(os.path.join(RESOURCES, name), "wb") as out:
            out.write(png_bytes(canvas))
    with open(os.path.join(RESOURCES, "quenlologo.ico"), "wb") as out:
        out.write(ico_bytes([logo(16), logo(32)]))
    with open(os.path.join(RESOURCES, "quenlologo_128.ico"), "wb") as out:
        out.write(ico_bytes([logo(128)], png_from=128))
    write_splash()
    themes.write_all(os.path.join(TOP, "Themes"))


if __name__ == "__main__":
    main()
