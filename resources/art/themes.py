"""Writes the five theme files: our palette, the two design-system colour-set files and the two theme
files whose colours are palette names.

The design-system files carry exactly the toolkit's design-system token names (the toolkit keeps that
list; this script reads it). The theme files carry the tokens our QML names that the design system
lacks; keep QML_TOKENS in step with the views.
"""

import colorsys
import json
import os
import re

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DESIGN_TOKENS = os.path.join(REPO, "toolkit", "design_tokens.txt")

# Tokens the QML names outside the design system.
QML_TOKENS = [
    "alertBackground-default", "alertText-default", "alertText-warning", "background-primary",
    "background-secondary", "banner-warning-text", "button-primary", "buttonText-primary",
    "buttonText-secondary", "focus-border", "hv-default-border", "hv-general-list-background",
    "hv-menuItemButton-text", "hv-menuList-background", "hv-rectButton-border", "hv-scrollbar-background",
    "hv-scrollbarHandle", "hv-slider-empty", "hv-slider-full", "hv-slider-handle",
    "hv-spaceActionsButton-icon", "hv-titilebar-recordinglabel-background", "hv-underlineButton-background",
    "hv-underlineButton-text", "indeterminate-progressbar-background", "legacy-separator-primary",
    "listItem-primary", "sound-mode-Optimal-background", "sound-mode-Optimal-text",
    "sound-mode-inactive-background", "sound-mode-inactive-text", "tab-button-background",
    "tab-selected-background", "text-highlight", "text-primary", "text-secondary",
]

STEPS = [10, 20, 30, 40, 50, 60, 70, 80, 90, 100]

# (family, palette prefix, hue in degrees, saturation); lightness runs with the step.
HUES = [
    ("gray", "gray", 215, 0.10), ("blue", "blue", 216, 0.72), ("red", "red", 0, 0.68),
    ("orange", "orange", 26, 0.80), ("gold", "gold", 42, 0.70), ("yellow", "yellow", 52, 0.85),
    ("lime", "lime", 82, 0.60), ("green", "green", 145, 0.55), ("mint", "mint", 160, 0.50),
    ("cyan", "cyan", 188, 0.65), ("cobalt", "cobalt", 225, 0.55), ("violet", "violet", 258, 0.55),
    ("purple", "purple", 280, 0.50), ("pink", "pink", 330, 0.65), ("slate", "slate", 210, 0.22),
    ("teal", "teal", 175, 0.60), ("magenta", "magenta", 305, 0.60), ("indigo", "indigo", 240, 0.45),
    ("brown", "brown", 25, 0.40), ("sky", "sky", 200, 0.75), ("rose", "rose", 350, 0.55),
    ("olive", "olive", 62, 0.40), ("sand", "sand", 38, 0.35), ("steel", "steel", 205, 0.15),
    ("warmgray", "warmgray", 30, 0.08),
]
ALPHA_FAMILIES = [("white_alpha", "white-alpha", (255, 255, 255)), ("black_alpha", "black-alpha", (0, 0, 0)),
                  ("gray_alpha", "gray-100-alpha", (18, 21, 26)), ("blue_alpha", "blue-50-alpha", (47, 111, 223)),
                  ("green_alpha", "green-50-alpha", (46, 158, 91))]


def rgb(hue, sat, step):
    lightness = 0.96 - (step / 100.0) * 0.88
    r, g, b = colorsys.hls_to_rgb(hue / 360.0, lightness, sat)
    return round(r * 255), round(g * 255), round(b * 255)


def rgba(r, g, b, a=1):
    return {"r": r, "g": g, "b": b, "a": a}


def palette():
    families = [{"color": "transparent_colors", "variations": [{"name": "transparent", "rgba": rgba(0, 0, 0, 0)}]}]
    colours = {"transparent": (0, 0, 0, 0)}
    for family, prefix, hue, sat in HUES:
        variations = []
        for step in STEPS:
            r, g, b = rgb(hue, sat, step)
            name = "%s-%d" % (prefix, step)
            colours[name] = (r, g, b, 1)
            variations.append({"name": name, "hex": "#%02x%02x%02x" % (r, g, b), "rgba": rgba(r, g, b)})
        families.append({"color": family, "variations": variations})
    for family, prefix, (r, g, b) in ALPHA_FAMILIES:
        variations = []
        for step in (10, 20, 40, 60, 80):
            name = "%s-%d" % (prefix, step)
            colours[name] = (r, g, b, step / 100)
            variations.append({"name": name, "rgba": rgba(r, g, b, step / 100)})
        families.append({"color": family, "variations": variations})
    # Older names kept for the older components; an alias names a colour defined before it.
    legacy = [("legacy-gray-dark", "gray-90"), ("legacy-gray-light", "gray-10"),
              ("legacy-accent", "blue-50"), ("legacy-accent-hover", "legacy-accent")]
    families.append({"color": "legacy_colors", "variations": [{"name": n, "alias": a} for n, a in legacy]})
    for name, alias in legacy:
        colours[name] = colours[alias]
    return {"name": "Colors", "parent": "Colors", "colors": families}, colours


# Which colour a token takes, decided by the words in its name; first match wins.
# (pattern, dark palette step, light palette step, hue prefix)
RULES = [
    (r"transparent|ghost-background|hyperlink-background|overlay-background", None, None, "transparent"),
    (r"error|cancel|destructive|busy|dnd|recording|red", 50, 60, "red"),
    (r"success|join|active-indicator|call|mint|green", 50, 60, "green"),
    (r"warning|caution|away|gold|yellow", 40, 50, "gold"),
    (r"announcement|violet|purple|presenting", 50, 50, "violet"),
    (r"primary-background|accent|selected|checked|focus|highlight|tick|cursor|full|handle|Optimal|link",
     50, 60, "blue"),
    (r"border|outline|separator|divider|track|empty|scrollbar|Handle", 70, 30, "gray"),
    (r"text|label|icon|title|header|foreground|number|characters", 10, 90, "gray"),
    (r"background|fill|container|card|modal|menu|list|tab|bar|badge", 90, 10, "gray"),
]


def classify(token):
    for pattern, dark, light, prefix in RULES:
        if re.search(pattern, token, re.IGNORECASE):
            return dark, light, prefix
    return 60, 40, "gray"


def shifted(step, by):
    return max(10, min(100, step + by))


def theme_state_names(token, mode):
    dark, light, prefix = classify(token)
    if prefix == "transparent":
        hover = "white-alpha-10" if mode == "default" else "black-alpha-10"
        return {"normal": "transparent", "hovered": hover, "pressed": hover.replace("10", "20")}
    step = dark if mode == "default" else light
    toward = -10 if mode == "default" else 10
    return {"normal": "%s-%d" % (prefix, step), "hovered": "%s-%d" % (prefix, shifted(step, toward)),
            "pressed": "%s-%d" % (prefix, shifted(step, 2 * toward)),
            "disabled": "%s-%d" % ("gray", 50), "focused": "%s-%d" % (prefix, step)}


def design_state(token, mode, colours):
    names = theme_state_names(token, mode)
    states = {}
    for state, name in names.items():
        r, g, b, a = colours[name]
        states[state] = rgba(r, g, b, a)
    r, g, b, a = colours[names["normal"]]
    states["disabled"] = rgba(r, g, b, 0.4 if a else 0)
    states["checked"] = states["pressed"]
    # A state left out takes the normal colour.
    states.pop("focused", None)
    return states


def compact(value):
    return json.dumps(value, separators=(",", ":"))


def write_json(path, value):
    """One token or colour family a line: readable in a diff, small in the repository."""
    lines = []
    for key, item in value.items():
        if isinstance(item, dict):
            inner = ",\n".join("  %s: %s" % (json.dumps(k), compact(v)) for k, v in item.items())
            lines.append("%s: {\n%s\n }" % (json.dumps(key), inner))
        elif isinstance(item, list):
            inner = ",\n".join("  " + compact(v) for v in item)
            lines.append("%s: [\n%s\n ]" % (json.dumps(key), inner))
        else:
            lines.append("%s: %s" % (json.dumps(key), json.dumps(item)))
    with open(path, "w") as out:
        out.write("{\n " + ",\n ".join(lines) + "\n}\n")


def write_all(folder, design_tokens_file=DESIGN_TOKENS):
    with open(design_tokens_file) as source:
        design_tokens = [line.strip() for line in source if line.strip() and not line.startswith("#")]
    colours_file, colours = palette()
    write_json(os.path.join(folder, "colors.json"), colours_file)
    for mode, title in (("default", "Default"), ("light", "Light")):
        kantel = "Kantel" + title
        write_json(os.path.join(folder, "kantel_%s.json" % mode),
                   {"name": kantel, "parent": kantel,
                    "tokens": {t: design_state(t, mode, colours) for t in design_tokens}})
        write_json(os.path.join(folder, "%s.json" % mode),
                   {"name": title, "parent": title,
                    "tokens": {t: theme_state_names(t, mode) for t in QML_TOKENS}})
