#!/usr/bin/env python3
"""module_imports.py MODULE OUT_PREFIX ARCHIVE...

For a module that leaves our own libraries out and takes them from the program that loads it:
writes OUT_PREFIX.dynamic-list, the symbols the program must export to the module (what the module
needs from our archives, and the one-per-process objects of inline code both hold, so that one
logger and one of every singleton serve both), and OUT_PREFIX.undefined, the driver's -u options
that make the program hold every archive member the module needs even where the program itself
calls none of it. Files whose contents are unchanged keep their time, so programs relink only when
the module's needs change."""
import pathlib
import subprocess
import sys


def symbols(args):
    out = subprocess.run(["nm", "--format=posix", *args], check=True, capture_output=True, text=True).stdout
    for line in out.splitlines():
        fields = line.split()
        if len(fields) >= 2 and not line.endswith(":"):
            yield fields[0], fields[1]


def write_if_changed(path, text):
    path = pathlib.Path(path)
    if path.exists() and path.read_text() == text:
        return
    path.write_text(text)


def main():
    module, prefix, archives = sys.argv[1], sys.argv[2], sys.argv[3:]
    needed, shared = set(), set()
    for name, kind in symbols(["-D", module]):
        if kind == "U":
            needed.add(name)
        elif kind in ("u", "V"):
            shared.add(name)
    strong, any_defined = set(), set()
    for name, kind in symbols(["--defined-only", *archives]):
        any_defined.add(name)
        if kind in ("T", "D", "B", "R"):
            strong.add(name)
    exported = sorted((needed | shared) & any_defined)
    write_if_changed(prefix + ".dynamic-list", "{\n" + "".join(f'  "{name}";\n' for name in exported) + "};\n")
    write_if_changed(prefix + ".undefined", "".join(f"-Wl,--undefined={name}\n" for name in sorted(needed & strong)))


if __name__ == "__main__":
    main()
