"""The bundle's SVG icons, drawn on a 24-unit grid.

A recolourable icon is one <path> without a fill of its own, so the toolkit's icon provider fills it
with whatever colour a control asks for; holes come from the even-odd rule. The icons in OWN_COLOURS
are several elements with fills of their own and are always drawn as they are.
"""

import math

BOLD, REGULAR, LIGHT = 2.5, 1.6, 1.0


def f(v):
    return ("%.2f" % v).rstrip("0").rstrip(".")


def rect(x, y, w, h):
    return "M%s %sH%sV%sH%sZ" % (f(x), f(y), f(x + w), f(y + h), f(x))


def rrect(x, y, w, h, r):
    return ("M%s %sH%sA%s %s 0 0 1 %s %sV%sA%s %s 0 0 1 %s %sH%sA%s %s 0 0 1 %s %sV%sA%s %s 0 0 1 %s %sZ"
            % (f(x + r), f(y), f(x + w - r), f(r), f(r), f(x + w), f(y + r), f(y + h - r), f(r), f(r),
               f(x + w - r), f(y + h), f(x + r), f(r), f(r), f(x), f(y + h - r), f(y + r), f(r), f(r),
               f(x + r), f(y)))


def circle(cx, cy, r):
    return "M%s %sA%s %s 0 1 0 %s %sA%s %s 0 1 0 %s %sZ" % (
        f(cx - r), f(cy), f(r), f(r), f(cx + r), f(cy), f(r), f(r), f(cx - r), f(cy))


def ring(cx, cy, r, w):
    return circle(cx, cy, r) + circle(cx, cy, r - w)


def headband(cx, cy, r, w):
    return "M%s %sA%s %s 0 0 1 %s %sH%sA%s %s 0 0 0 %s %sZ" % (
        f(cx - r), f(cy), f(r), f(r), f(cx + r), f(cy), f(cx + r - w), f(r - w), f(r - w), f(cx - r + w), f(cy))


def poly(*points):
    return "M" + "L".join("%s %s" % (f(x), f(y)) for x, y in points) + "Z"


def line(x1, y1, x2, y2, w):
    dx, dy = x2 - x1, y2 - y1
    n = math.hypot(dx, dy) or 1.0
    ox, oy = -dy / n * w / 2, dx / n * w / 2
    return poly((x1 + ox, y1 + oy), (x2 + ox, y2 + oy), (x2 - ox, y2 - oy), (x1 - ox, y1 - oy))


def polyline(points, w):
    return "".join(line(*a, *b, w) for a, b in zip(points, points[1:]))


def chevron(direction, w, size=7.0, cx=12.0, cy=12.0):
    h = size / 2
    pts = {"down": [(cx - size, cy - h), (cx, cy + h), (cx + size, cy - h)],
           "up": [(cx - size, cy + h), (cx, cy - h), (cx + size, cy + h)],
           "right": [(cx - h, cy - size), (cx + h, cy), (cx - h, cy + size)],
           "left": [(cx + h, cy - size), (cx - h, cy), (cx + h, cy + size)]}[direction]
    return polyline(pts, w)


def triangle(direction):
    return {"down": poly((5, 8), (19, 8), (12, 17)), "up": poly((5, 16), (19, 16), (12, 7))}[direction]


def battery(level):
    body = rrect(2, 6, 18, 12, 2) + rrect(4, 8, 14, 8, 1)
    cap = rect(20, 9.5, 2.5, 5)
    fill = rect(5, 9, 12 * level, 6) if level > 0 else ""
    return body + cap + fill


def gear(inner, teeth_only=False):
    out = ""
    for i in range(8):
        a = i * math.pi / 4
        out += line(12 + 6 * math.cos(a), 12 + 6 * math.sin(a), 12 + 10 * math.cos(a),
                    12 + 10 * math.sin(a), 3.2)
    return out + circle(12, 12, 7) + (circle(12, 12, inner) if inner else "")


def flag(w, filled):
    pole = rect(4, 3, w, 18)
    cloth = poly((4 + w, 4), (20, 4), (16, 8.5), (20, 13), (4 + w, 13))
    if not filled:
        cloth += poly((4 + 2 * w, 4 + w), (20 - 2.2 * w, 4 + w), (16 - w, 8.5), (20 - 2.2 * w, 13 - w),
                      (4 + 2 * w, 13 - w))
    return pole + cloth


def folder(w, opened):
    outer = poly((2, 5), (9, 5), (11, 7), (22, 7), (22, 19), (2, 19))
    inner = rect(2 + w, 9, 20 - 2 * w, 10 - w)
    shape = outer + inner
    if opened:
        shape += poly((13, 10.5), (17, 13.5), (13, 16.5)) + rect(7, 12.5, 6.5, 2)
    return shape


def microphone(muted):
    shape = rrect(9, 2, 6, 12, 3) + polyline([(6, 11), (6, 12.5), (9, 16.5), (15, 16.5), (18, 12.5),
                                              (18, 11)], 1.8) + rect(11.1, 16.5, 1.8, 4) + rect(8, 20, 8, 1.8)
    if muted:
        shape += line(3.5, 3.5, 20.5, 20.5, 2.2)
    return shape


def circled(inner, w, filled):
    return (circle(12, 12, 10) if filled else ring(12, 12, 10, w)) + inner


def info_mark():
    return rect(11, 10.5, 2, 7) + circle(12, 7.5, 1.3)


def help_mark():
    return polyline([(9, 9.5), (10, 7.2), (12, 6.6), (14, 7.2), (15, 9), (12.5, 11.5), (12.5, 13.8)],
                    2.0) + circle(12.5, 17, 1.3)


def arc_lens(cx, cy, half, r):
    """An eye-shaped lens between (cx - half, cy) and (cx + half, cy), each side an arc of radius r."""
    return "M%s %sA%s %s 0 0 1 %s %sA%s %s 0 0 1 %s %sZ" % (
        f(cx - half), f(cy), f(r), f(r), f(cx + half), f(cy), f(r), f(r), f(cx - half), f(cy))


def eye(w):
    return arc_lens(12, 12, 10.5, 12) + arc_lens(12, 12, 10.5 - 1.6 * w, 12 - 0.6 * w) + circle(12, 12, 3)


def magnifier(inner):
    # The handle starts outside the ring so the two never overlap under the even-odd rule.
    return ring(10, 10, 7.5, BOLD) + line(15.6, 15.6, 21, 21, 3) + inner


def star(r_out, r_in, cx=12.0, cy=12.5):
    points = []
    for i in range(10):
        a = -math.pi / 2 + i * math.pi / 5
        r = r_out if i % 2 == 0 else r_in
        points.append((cx + r * math.cos(a), cy + r * math.sin(a)))
    return poly(*points)


def bell(w):
    outer = poly((5, 17), (6, 15.5), (6, 10), (7.5, 6.5), (10.5, 4.5), (13.5, 4.5), (16.5, 6.5), (18, 10),
                 (18, 15.5), (19, 17))
    inner = poly((8, 15), (8, 10.4), (9, 7.8), (11, 6.6), (13, 6.6), (15, 7.8), (16, 10.4),
                 (16, 15))
    return outer + inner + rrect(10, 18.5, 4, 2.5, 1.2) + rect(11, 2.5, 2, 2)


def phone():
    return poly((4, 4), (8.5, 3.5), (10.5, 8), (8.5, 10), (14, 15.5), (16, 13.5), (20.5, 15.5), (20, 20),
                (17, 21), (11, 18.5), (5.5, 13), (3, 7))


def speech_bubble(w):
    outer = rrect(2, 3, 20, 14, 4) + poly((6, 16.9), (11, 16.9), (6, 21.5))
    return outer + rrect(2 + w, 3 + w, 20 - 2 * w, 14 - 2 * w, 3)


def pencil():
    return poly((3, 21), (4, 16), (15.5, 4.5), (19.5, 8.5), (8, 20))


SINGLE = {
    "adjust-video-bold": rrect(2, 5, 15, 14, 2) + rrect(4.5, 7.5, 10, 9, 1) + poly((17, 10), (22, 7), (22, 17), (17, 14)),
    "adjust-video-regular": rrect(2, 5, 15, 14, 2) + rrect(3.6, 6.6, 11.8, 10.8, 1) + poly((17, 10.5), (22, 7.5), (22, 16.5), (17, 13.5)),
    "admin": circle(12, 7, 4) + poly((4, 21), (5, 15), (9, 12.5), (15, 12.5), (19, 15), (20, 21)),
    "application-panel-bold": rrect(2, 3, 20, 18, 2) + rect(4.5, 8, 15, 10.5) + rect(4.5, 5, 2, 1.5),
    "application-panel-filled": rrect(2, 3, 20, 18, 2) + rect(4, 5, 2, 1.5),
    "arrow-down-bold": chevron("down", BOLD),
    "arrow-down-filled": triangle("down"),
    "arrow-down-tail-circle": ring(12, 12, 10, REGULAR) + line(12, 6, 12, 16, 2) + chevron("down", 2, 4, 12, 14),
    "arrow-down_12": chevron("down", 2.2, 5),
    "arrow-left-bold": chevron("left", BOLD),
    "arrow-right-bold": chevron("right", BOLD),
    "arrow-right-light": chevron("right", LIGHT),
    "arrow-right-regular": chevron("right", REGULAR),
    "arrow-tail-up-bold": line(12, 21, 12, 5, BOLD) + chevron("up", BOLD, 6.5, 12, 8),
    "arrow-up-bold": chevron("up", BOLD),
    "arrow-up-filled": triangle("up"),
    "arrow-up_12": chevron("up", 2.2, 5),
    "audio-broadcast-bold": circle(12, 12, 2.5) + ring(12, 12, 7, BOLD) + ring(12, 12, 11, BOLD),
    "audio-broadcast-regular": circle(12, 12, 2) + ring(12, 12, 7, REGULAR) + ring(12, 12, 10.5, REGULAR),
    "back-regular_14": chevron("left", REGULAR, 6) + line(6, 12, 20, 12, REGULAR),
    "battery-charging-bold": battery(0) + poly((12.5, 7.5), (8, 12.5), (11, 12.5), (9.5, 16.5), (14, 11.5), (11, 11.5)),
    "battery-empty-bold": battery(0),
    "battery-high-bold": battery(1.0),
    "battery-low-bold": battery(0.25),
    "battery-medium-bold": battery(0.6),
    "bluetooth-bold": polyline([(6, 7.5), (17, 16), (12, 20.5), (12, 3.5), (17, 8), (6, 16.5)], BOLD),
    "bluetooth-circle-bold": circled(polyline([(8, 9), (15.5, 15), (12, 18), (12, 6), (15.5, 9), (8, 15)], 1.8), BOLD, False),
    "bluetooth-circle-regular": circled(polyline([(8, 9), (15.5, 15), (12, 18), (12, 6), (15.5, 9), (8, 15)], 1.3), REGULAR, False),
    "camera-muted-filled": rrect(2, 6, 14, 12, 2) + poly((16, 10), (22, 7), (22, 17), (16, 14)) + line(3, 3, 21, 21, 2.2),
    "cancel-bold": line(5, 5, 19, 19, BOLD) + line(19, 5, 5, 19, BOLD),
    "check-bold": polyline([(4, 12.5), (9.5, 18), (20, 6.5)], BOLD),
    "check-regular": polyline([(4, 12.5), (9.5, 18), (20, 6.5)], REGULAR),
    "delete-bold": rect(3, 5, 18, 2.5) + rect(9, 2.5, 6, 2.5) + poly((5, 8.5), (19, 8.5), (17.5, 21.5), (6.5, 21.5)) + rect(10, 11, 1.5, 8) + rect(12.5, 11, 1.5, 8),
    "dot-reset": circle(12, 12, 3) + polyline([(12, 3), (17, 4.5), (20, 8.5), (21, 12), (19.5, 17), (15.5, 20.5), (12, 21), (7, 19.5), (4, 16), (3, 12)], 1.8) + poly((1, 12), (5, 12), (3, 9)),
    "edit-bold": poly((4, 20), (5, 15), (16, 4), (20, 8), (9, 19)) + poly((6.5, 15.5), (16, 6), (18, 8), (8.5, 17.5)),
    "flag-bold": flag(BOLD, True),
    "flag-regular": flag(REGULAR, False),
    "folder-bold": folder(BOLD, False),
    "folder-regular": folder(REGULAR, False),
    "headset-bold": headband(12, 13, 9.5, BOLD) + rrect(2, 13, 5, 8, 2) + rrect(17, 13, 5, 8, 2),
    "help-circle-active-filled": circle(12, 12, 10) + help_mark(),
    "help-circle-bold": circled(help_mark(), BOLD, False),
    "home-bold": poly((2, 11), (12, 2.5), (22, 11), (19.5, 11), (19.5, 21), (4.5, 21), (4.5, 11)) + rect(7, 11.5, 10, 7),
    "home-filled": poly((2, 11), (12, 2.5), (22, 11), (19.5, 11), (19.5, 21), (14, 21), (14, 15), (10, 15), (10, 21), (4.5, 21), (4.5, 11)),
    "info-circle-bold": circled(info_mark(), BOLD, False),
    "info-circle-filled": circle(12, 12, 10) + info_mark(),
    "info-circle-regular": circled(info_mark(), REGULAR, False),
    "microphone-bold": microphone(False),
    "microphone-muted-bold": microphone(True),
    "minus-bold": rect(4, 10.75, 16, BOLD),
    "mirror-bold": poly((2, 19), (10, 5), (10, 19)) + poly((4.5, 17.5), (8.5, 10.5), (8.5, 17.5)) + poly((14, 5), (22, 19), (14, 19)) + rect(11.5, 2, 1, 20),
    "mirror-filled": poly((2, 19), (10, 5), (10, 19)) + poly((14, 5), (22, 19), (14, 19)) + rect(11.5, 2, 1, 20),
    "more-bold": circle(5, 12, 2.2) + circle(12, 12, 2.2) + circle(19, 12, 2.2),
    "more-regular": circle(5, 12, 1.6) + circle(12, 12, 1.6) + circle(19, 12, 1.6),
    "open-in-folder-bold": folder(BOLD, True),
    "open-in-folder-regular": folder(REGULAR, True),
    "pause-regular": rect(6, 4, 3.5, 16) + rect(14.5, 4, 3.5, 16),
    "play-regular": poly((6, 3.5), (20, 12), (6, 20.5)),
    "plus-bold": rect(4, 10.75, 16, BOLD) + rect(10.75, 4, BOLD, 6.75) + rect(10.75, 13.25, BOLD, 6.75),
    "pop-out-bold": polyline([(10, 4), (4, 4), (4, 20), (20, 20), (20, 14)], BOLD) + line(11, 13, 19, 5, BOLD) + poly((13, 3), (21, 3), (21, 11)),
    "refresh-bold": polyline([(19, 12), (17.5, 16.5), (13.5, 19.5), (9, 19.5), (5.5, 16.5), (4, 12), (5.5, 7.5), (9.5, 4.5), (14.5, 4.5), (18, 7.5)], BOLD) + poly((14, 8.5), (21, 9.5), (20, 2.5)),
    "screenshot-bold": polyline([(3, 8), (3, 3), (8, 3)], BOLD) + polyline([(16, 3), (21, 3), (21, 8)], BOLD) + polyline([(21, 16), (21, 21), (16, 21)], BOLD) + polyline([(8, 21), (3, 21), (3, 16)], BOLD) + circle(12, 12, 3.5),
    "search-bold": ring(10, 10, 7, BOLD) + line(14.5, 14.5, 21, 21, 3),
    "settings-bold": gear(3.5),
    "settings-filled": gear(0),
    "settings-regular": gear(4.5),
    "shape-circle-record": circle(12, 12, 8),
    "shape-square-filled": rrect(5, 5, 14, 14, 2),
    "shield": poly((12, 2), (20.5, 5.5), (20, 13), (17, 18.5), (12, 22), (7, 18.5), (4, 13), (3.5, 5.5)),
    "sign-out": polyline([(11, 4), (4, 4), (4, 20), (11, 20)], BOLD) + line(9, 12, 18, 12, BOLD) + poly((16.5, 7.5), (22, 12), (16.5, 16.5)),
    "usb-bold": rect(10.75, 3, BOLD, 15) + poly((12, 1), (15, 5), (9, 5)) + circle(12, 19.5, 2.5) + polyline([(12, 14), (7, 11.5), (7, 8.5)], 1.8) + rect(5.5, 6, 3, 3) + polyline([(12, 12), (17, 9.5), (17, 7)], 1.8) + circle(17, 6.5, 1.6),
    "warning-regular": poly((12, 2), (23, 21), (1, 21)) + poly((12, 5.5), (20, 19.4), (4, 19.4)) + rect(11, 9, 2, 6.5) + circle(12, 17.3, 1.2),
    "alert-bold": bell(BOLD),
    "alert-muted-bold": bell(BOLD) + line(3.5, 3.5, 20.5, 20.5, 2.2),
    "announcement-regular": poly((3, 9), (9, 9), (18, 4), (18, 20), (9, 15), (3, 15)) + poly((4.6, 10.6), (9.4, 10.6), (16.4, 6.7), (16.4, 17.3), (9.4, 13.4), (4.6, 13.4)) + rect(6, 15.8, 2.4, 5.2),
    "attachment-bold": rrect(6.5, 2, 11, 20, 5.5) + rrect(8.7, 4.2, 6.6, 15.6, 3.3) + rrect(11, 7, 2, 9.5, 1),
    "blocked-bold": ring(12, 12, 10, BOLD) + line(6.3, 17.7, 17.7, 6.3, BOLD),
    "call-outgoing-bold": phone() + line(14, 10, 20, 4, 2.2) + poly((15, 3), (21, 3), (21, 9)),
    "chat-active_24": speech_bubble(REGULAR) + circle(8, 10, 1.4) + circle(12, 10, 1.4) + circle(16, 10, 1.4),
    "dot-divide": circle(12, 12, 6),
    "draft-indicator-bold": pencil() + rect(12, 19.25, 9, BOLD),
    "emoji-happy-bold": ring(12, 12, 10, BOLD) + circle(8.8, 9.5, 1.6) + circle(15.2, 9.5, 1.6) + polyline([(7.5, 13.5), (9.5, 16), (12, 16.8), (14.5, 16), (16.5, 13.5)], 2.0),
    "enter-room-bold": polyline([(13, 4), (20, 4), (20, 20), (13, 20)], BOLD) + line(3, 12, 12, 12, BOLD) + poly((10.5, 7.5), (16, 12), (10.5, 16.5)),
    "favorite-bold": star(10, 4.2) + star(6.6, 2.6),
    "favorite-filled": star(10, 4.2),
    "hide-bold": eye(BOLD) + line(3.5, 3.5, 20.5, 20.5, 2.2),
    "launch-bold": polyline([(10, 4), (4, 4), (4, 20), (20, 20), (20, 14)], BOLD) + line(12, 12, 19, 5, BOLD) + poly((13, 3), (21, 3), (21, 11)),
    "link-bold": polyline([(10.5, 7), (13, 4.5), (16, 3.5), (19, 4.8), (20.2, 8), (19.3, 11), (16.5, 13.5)], BOLD) + polyline([(13.5, 17), (11, 19.5), (8, 20.5), (5, 19.2), (3.8, 16), (4.7, 13), (7.5, 10.5)], BOLD) + line(9, 15, 15, 9, BOLD),
    "mention-bold": ring(12, 12, 10, 2.2) + ring(12, 12, 4.2, 2.2) + rect(16.2, 8, 2.2, 6.5),
    "pen-bold": pencil() + poly((12.5, 7.5), (16.5, 11.5), (15, 13), (11, 9)),
    "record-filled": circle(12, 12, 9),
    "show-bold": eye(BOLD),
    "unread-bold": circle(12, 12, 7),
    "video-layout-video-dominant-bold": rrect(2, 4, 20, 16, 2) + rrect(4.5, 6.5, 15, 11, 1) + rect(13, 12, 4.5, 3.5),
    "video-layout-video-dominant-regular": rrect(2, 4, 20, 16, 2) + rrect(3.6, 5.6, 16.8, 12.8, 1) + rect(13, 12, 5, 4),
    "warning-bold": poly((12, 2), (23, 21), (1, 21)) + poly((12, 6.8), (18.9, 18.6), (5.1, 18.6)) + rect(11, 9.5, 2, 5.5) + circle(12, 16.8, 1.2),
    "zoom-in-bold": magnifier(rect(6.5, 9.1, 7, 1.8) + rect(9.1, 6.5, 1.8, 2.6) + rect(9.1, 10.9, 1.8, 2.6)),
    "zoom-out-bold": magnifier(rect(6.5, 9.1, 7, 1.8)),
}

# Colours of the multi-coloured drawings.
INK = "#1f2a37"
WHITE = "#ffffff"
GREEN = "#2e9e5b"
RED = "#d64545"
BLUE = "#2f6fdf"
AMBER = "#f0a81c"
GREY = "#8a94a3"
VIOLET = "#6a4fc9"


def element(d, fill, holes=False):
    """One filled part; with holes, the even-odd rule cuts inner outlines out (a ring)."""
    return '<path fill="%s"%s d="%s"/>' % (fill, ' fill-rule="evenodd"' if holes else "", d)


def mic_frame(n):
    level = n / 10.0
    top = 14 - 11 * level
    return [element(rrect(9, 2, 6, 12, 3), GREY),
            element(rect(10, top, 4, 14 - top) if n else rect(10, 13.5, 4, 0.5), GREEN),
            element(polyline([(6, 11), (6, 12.5), (9, 16.5), (15, 16.5), (18, 12.5), (18, 11)], 1.8)
                    + rect(11.1, 16.5, 1.8, 4) + rect(8, 20, 8, 1.8), GREY)]


OWN_COLOURS = {
    "adapter-paired-indicator": [element(circle(12, 12, 10), GREEN), element(polyline([(6.5, 12.5), (10.5, 16), (17.5, 8)], 2.4), WHITE)],
    "avatar": [element(circle(12, 12, 11), "#c9d3e0"), element(circle(12, 9, 4) + poly((5, 19.5), (7, 15), (17, 15), (19, 19.5), (12, 22.5)), "#55657a")],
    "check-circle-badge-filled": [element(circle(12, 12, 10), GREEN), element(polyline([(7, 12.5), (10.5, 16), (17, 8.5)], 2.4), WHITE)],
    "dark-theme": [element(rrect(2, 4, 20, 16, 3), INK), element(circle(11, 12, 5.5), "#f5d76e"), element(circle(14, 9.5, 4.5), INK)],
    "error-legacy-badge-filled": [element(circle(12, 12, 10), RED), element(line(8, 8, 16, 16, 2.4) + line(16, 8, 8, 16, 2.4), WHITE)],
    "halvo-helix": [element(polyline([(4, 4), (12, 9), (20, 4)], 2.6) + polyline([(4, 20), (12, 15), (20, 20)], 2.6), VIOLET), element(circle(12, 12, 2.4), AMBER)],
    "halvo_logo": [element(rrect(1, 6, 22, 12, 6), VIOLET), element(rect(5, 9, 2, 6) + rect(5, 11, 5, 2) + rect(8, 9, 2, 6) + rect(12, 9, 2, 6) + rect(12, 13, 5, 2), WHITE)],
    "info-badge-filled": [element(circle(12, 12, 10), BLUE), element(info_mark(), WHITE)],
    "light-theme": [element(rrect(2, 4, 20, 16, 3), "#eef2f7"), element(circle(12, 12, 4.5), AMBER), element(ring(12, 12, 7, 1.2), "#c27c0e", holes=True)],
    "shield-lock": [element(SINGLE["shield"], BLUE), element(rrect(8.5, 11, 7, 6, 1) + ring(12, 10.5, 2.6, 1.2), WHITE, holes=True)],
    "success_flag": [element(rect(4, 3, 2, 18), INK), element(poly((6, 4), (20, 4), (16, 8.5), (20, 13), (6, 13)), GREEN)],
    "varen-logo": [element(circle(12, 12, 11), INK), element(poly((5, 6), (8.5, 6), (12, 15), (15.5, 6), (19, 6), (13.5, 19), (10.5, 19)), "#35c3a5")],
    "priority-badge-filled": [element(circle(12, 12, 10), RED), element(rect(10.9, 5.5, 2.2, 8.5) + circle(12, 17.2, 1.4), WHITE)],
    "warning-badge-filled": [element(poly((12, 2), (23, 21), (1, 21)), AMBER), element(rect(11, 9, 2, 6.5) + circle(12, 17.3, 1.2), INK)],
}
for n in range(1, 11):
    OWN_COLOURS["animation_microphone_on_f%02d" % n] = mic_frame(n)


def svg(body):
    return ('<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" width="24" height="24">%s</svg>\n'
            % body)


def single_svg(d):
    return svg('<path fill-rule="evenodd" d="%s"/>' % d)


def spinner_svg():
    """A ring with a darker arc that turns once a second."""
    track = '<circle cx="12" cy="12" r="9" fill="none" stroke="#d5dbe3" stroke-width="2.5"/>'
    arc = ('<path fill="none" stroke="#2b4a7a" stroke-width="2.5" stroke-linecap="round" d="M12 3A9 9 0 0 1 21 12">'
           '<animateTransform attributeName="transform" type="rotate" from="0 12 12" to="360 12 12" dur="1s" '
           'repeatCount="indefinite"/></path>')
    return svg(track + arc)


def write_all(resources_dir, animated_dir):
    for name, d in SINGLE.items():
        with open("%s/%s.svg" % (resources_dir, name), "w") as out:
            out.write(single_svg(d))
    for name, parts in OWN_COLOURS.items():
        with open("%s/%s.svg" % (resources_dir, name), "w") as out:
            out.write(svg("".join(parts)))
    with open("%s/Spinner_Corvello_color_darker.svg" % animated_dir, "w") as out:
        out.write(spinner_svg())
    return len(SINGLE), len(OWN_COLOURS)
