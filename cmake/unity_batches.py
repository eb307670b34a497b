#!/usr/bin/env python3
"""Packs a target's sources into unity batches whose files can share one translation unit.

Usage: unity_batches.py <batch size> <header root> <list file> <output file>

Each line of the list file is "<target>\t<source>". The output has one line per batched source,
"<target>\t<batch number>\t<source>"; a source in no batch is compiled alone.

Files of one batch are compiled as one translation unit, so what one file declares at namespace
scope for itself (helpers in an anonymous namespace, static functions, local types and constants,
macros) is seen by the files after it. Two files must not share a batch when
  - both declare the same name at namespace scope (a redefinition, or an overload that makes
    calls ambiguous);
  - one defines a macro the other names;
  - a name one of them uses would be found in two places: declared by one file and brought in by
    the other's using-directive from a namespace our headers declare it in.
The reading is lexical (comments and literals removed, braces tracked), which is enough for the
declarations our code writes; what it misses shows as a compile error, fixed in the source.
Files are packed greedily in sorted order, so adding a file moves few others.
"""

import os
import re
import sys

TOKEN = re.compile(r"[A-Za-z_][A-Za-z_0-9]*|::|->|[{}()\[\];=<>,:#~&*]|\S")
IDENT = re.compile(r"[A-Za-z_][A-Za-z_0-9]*$")
KEYWORDS = {
    "const", "constexpr", "static", "inline", "extern", "volatile", "mutable", "thread_local",
    "unsigned", "signed", "int", "long", "short", "char", "bool", "void", "double", "float", "auto",
    "typename", "template", "struct", "class", "union", "enum", "namespace", "using", "typedef",
    "return", "noexcept", "override", "final", "explicit", "virtual", "friend", "operator",
    "decltype", "sizeof", "alignas", "consteval", "constinit", "requires", "concept", "public",
    "private", "protected", "true", "false", "nullptr", "this",
}


def strip(text):
    """Removes comments and the contents of string and character literals; keeps # lines apart."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            i = n if j < 0 else j + 2
            out.append(" ")
        elif c == 'R' and text.startswith('R"', i):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            if m:
                end = text.find(")" + m.group(1) + '"', i)
                i = n if end < 0 else end + len(m.group(1)) + 2
                out.append('""')
            else:
                out.append(c)
                i += 1
        elif c == "'" and i > 0 and text[i - 1].isalnum():
            i += 1  # a digit separator (1'000)
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c:
                if text[j] == "\\":
                    j += 1
                elif text[j] == "\n":
                    break
                j += 1
            out.append(c + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def split_directives(text):
    """Returns (code without preprocessor lines, macro names defined)."""
    macros = set()
    code = []
    lines = text.split("\n")
    k = 0
    while k < len(lines):
        line = lines[k]
        if line.lstrip().startswith("#"):
            full = line
            while full.endswith("\\") and k + 1 < len(lines):
                k += 1
                full = full[:-1] + lines[k]
            m = re.match(r"\s*#\s*define\s+([A-Za-z_][A-Za-z_0-9]*)", full)
            if m:
                macros.add(m.group(1))
            code.append("")
        else:
            code.append(line)
        k += 1
    return "\n".join(code), macros


def declarations(path):
    """(names declared at namespace scope with their namespace, using-directives, macros, tokens)."""
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
    except OSError:
        return set(), set(), set(), set()
    code, macros = split_directives(strip(text))
    tokens = TOKEN.findall(code)
    used = {t for t in tokens if IDENT.match(t)}
    declared = set()
    usings = set()
    stack = []  # one entry per open brace: a namespace name ("" when anonymous), or None
    statement = []

    def at_namespace_scope():
        return all(s is not None for s in stack)

    def namespace_path():
        return "::".join(s for s in stack if s)

    def declare(name, origin=""):
        if name and IDENT.match(name) and name not in KEYWORDS:
            declared.add((namespace_path(), name, origin))

    def close_statement(opener):
        """Reads a finished namespace-scope statement; returns what the brace it ends with opens."""
        words = statement
        if not words:
            return None
        if words[0] == "namespace":
            if opener == "{":
                name = "::".join(w for w in words[1:] if IDENT.match(w) and w != "inline")
                return name
            if len(words) > 2 and words[2] == "=":
                declare(words[1])
            return None
        if words[0] == "extern" and words[1:3] == ['"', '"']:
            return "" if len(words) == 3 and opener == "{" else None
        if words[0] == "using":
            if len(words) > 1 and words[1] == "namespace":
                usings.add("".join(w for w in words[2:]))
            elif len(words) > 2 and words[2] == "=":
                declare(words[1])
            elif IDENT.match(words[-1]) and len(words) > 3 and words[-2] == "::":
                # A using-declaration names another namespace's entity here.
                declare(words[-1], "".join(words[1:-2]).lstrip(":"))
            return None
        # Skip a leading template parameter list.
        i = 0
        if words[0] == "template":
            depth = 0
            for i in range(1, len(words)):
                if words[i] == "<":
                    depth += 1
                elif words[i] == ">":
                    depth -= 1
                    if depth == 0:
                        i += 1
                        break
        rest = words[i:]
        if not rest:
            return None
        if rest[0] in ("struct", "class", "union", "enum"):
            j = 2 if rest[0] == "enum" and len(rest) > 1 and rest[1] in ("class", "struct") else 1
            if j < len(rest) and IDENT.match(rest[j]):
                if opener == "{" or rest[j + 1:j + 2] in ([":"], ["final"]):
                    declare(rest[j])
                    return None
                if len(rest) == j + 1:
                    return None  # a forward declaration
            elif opener == "{":
                return None
        if rest[0] == "typedef":
            idents = [w for w in rest if IDENT.match(w)]
            if idents:
                declare(idents[-1])
            return None
        # A macro at namespace scope (TEST(...), Q_DECLARE_METATYPE(...)): keyed by its text.
        if re.match(r"[A-Z][A-Z0-9_]+$", rest[0]) and len(rest) > 1 and rest[1] == "(":
            declared.add((namespace_path(), " ".join(rest), ""))
            return None
        # A function or variable: the name before the first '(' / '=' / '{' / '[' outside <...>.
        depth = 0
        previous = None
        name = None
        for k, w in enumerate(rest):
            if w == "<":
                depth += 1
            elif w == ">":
                depth = max(0, depth - 1)
            elif depth == 0 and w in ("(", "=", "[", "{", ","):
                name = previous
                qualified = k >= 2 and rest[k - 2] == "::"
                if qualified or (k >= 2 and rest[k - 2] == "operator") or previous == "operator":
                    name = None
                break
            previous = w
        else:
            name = previous if opener in (";", "{") else None
            if len(rest) >= 2 and rest[-2] == "::":
                name = None
        if name and name not in KEYWORDS and IDENT.match(name):
            declare(name)
        return None

    for t in tokens:
        if t == "{":
            if at_namespace_scope():
                opened = close_statement("{")
                statement = []
                stack.append(opened if opened is not None else None)
            else:
                stack.append(None)
        elif t == "}":
            if stack:
                stack.pop()
            if at_namespace_scope():
                statement = []
        elif t == ";":
            if at_namespace_scope():
                close_statement(";")
                statement = []
        elif at_namespace_scope():
            statement.append(t)
    return declared, usings, macros, used


INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
# The toolkit's parts are include folders of their own (toolkit/CMakeLists.txt).
TOOLKIT_PARTS = ("Base", "Themes", "Fonts", "Models", "Graphics", "Buttons", "Engine", "Application", "Views",
                 "Popups", "Factory", "QmlTypes")
INCLUDE_ROOTS = ("", "sources", "plugin", "plugin/control/include", "platform/include", "app", "toolkit") + tuple(
    "toolkit/" + part for part in TOOLKIT_PARTS)


class Project:
    """What the sources and our headers declare, read once per file."""

    def __init__(self, root):
        self.root = root
        self.parsed = {}
        self.closures = {}
        self.members = {}
        for folder, dirs, files in os.walk(root):
            dirs[:] = [d for d in dirs if d not in ("build", "third_party", ".cache", ".git", "node_modules")]
            for f in files:
                if f.endswith((".h", ".hpp")):
                    for space, name, _ in self.read(os.path.join(folder, f))[0]:
                        self.members.setdefault(space, set()).add(name)

    def read(self, path):
        if path not in self.parsed:
            self.parsed[path] = declarations(path)
        return self.parsed[path]

    def includes(self, path):
        """Our headers a file includes, directly or through other headers of ours."""
        if path in self.closures:
            return self.closures[path]
        self.closures[path] = set()
        found = set()
        try:
            with open(path, encoding="utf-8", errors="replace") as f:
                names = INCLUDE.findall(f.read())
        except OSError:
            names = []
        for name in names:
            for base in (os.path.dirname(path),) + tuple(os.path.join(self.root, r) for r in INCLUDE_ROOTS):
                candidate = os.path.normpath(os.path.join(base, name))
                if os.path.isfile(candidate):
                    found.add(candidate)
                    found |= self.includes(candidate)
                    break
        self.closures[path] = found
        return found


class Source:
    def __init__(self, path, project):
        self.path = path
        declared, usings, macros, used = project.read(path)
        # name -> what it is: "ns:<namespace>" for an entity our headers declare (the same entity in
        # every file that includes them), else "own:<file>" for what this file keeps to itself.
        headers = {}
        for header in project.includes(path):
            for space, name, _ in project.read(header)[0]:
                headers.setdefault(name, set()).add(space)
            macros = macros | project.read(header)[2]
        self.names = {}
        for space, name, origin in declared:
            if origin:
                self.names[name] = "ns:" + origin
            elif space in headers.get(name, ()):
                self.names[name] = "ns:" + space  # defines what a header declares
            else:
                self.names[name] = "own:" + path
        for name, spaces in headers.items():
            if name not in self.names:
                self.names[name] = "ns:" + sorted(spaces)[0]
        self.macros = macros
        self.used = used
        # Names this file sees through its using-directives, from namespaces our headers declare.
        self.through = {}
        for u in usings:
            for name in project.members.get(u, ()):
                self.through.setdefault(name, set()).add("ns:" + u)

    def conflicts(self, other):
        for name in self.names.keys() & other.names.keys():
            if self.names[name] != other.names[name]:
                return True
        if self.macros - other.macros & other.used or other.macros - self.macros & self.used:
            return True
        for a, b in ((self, other), (other, self)):
            for name in a.names.keys() & b.through.keys():
                if a.names[name] in b.through[name]:
                    continue  # the same entity
                if name in a.used or name in b.used:
                    return True
        for name in self.through.keys() & other.through.keys():
            if self.through[name] != other.through[name] and (name in self.used or name in other.used):
                return True
        return False


def main():
    size, root, listing, output = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
    targets = {}
    with open(listing) as f:
        for line in f:
            target, _, path = line.rstrip("\n").partition("\t")
            if path:
                targets.setdefault(target, set()).add(path)
    project = Project(root)
    parsed = {}
    lines = []
    for target in sorted(targets):
        batches = []
        for path in sorted(targets[target]):
            source = parsed.get(path) or parsed.setdefault(path, Source(path, project))
            for batch in batches:
                if len(batch) < size and not any(source.conflicts(other) for other in batch):
                    batch.append(source)
                    break
            else:
                batches.append([source])
        for number, batch in enumerate(batches):
            if len(batch) > 1:
                lines.extend(f"{target}\t{number}\t{s.path}" for s in batch)
    text = "\n".join(lines) + "\n"
    try:
        with open(output) as f:
            if f.read() == text:
                return
    except OSError:
        pass
    with open(output, "w") as f:
        f.write(text)


if __name__ == "__main__":
    main()
