#!/usr/bin/env python3
"""Fails when the folders of src/ or sdk/ include each other in a cycle.

Every `#include "..."` is resolved the way the compiler finds it: next to the including file first, then
under the include roots of its tree (src/, then the stand-in's public sdk/include/; for sdk/, sdk/include/
then sdk/). Includes found nowhere (generated headers) are left out. Each file belongs to a folder:

  src/  the file's own directory (src/core, src/GenICam/GenApi, src/Tarvo/tl, src/Tarvo, src for the top
        files, ...);
  sdk/  its top directory with everything below it (sdk/ip holds sdk/ip/conversion too), except under
        sdk/include/, where each directory below it is a folder of its own (sdk/include/GenApi, ...).

The folders and the includes between them make a graph; every elementary cycle of it is printed on one line
with one include for each of its edges. The folders of src/ named in SRC_LAYERS are held to that order too:
an include of a folder in the same layer or a higher one is printed as a layer break, with its include.
The folders named in OPERATION_FOLDERS name the library's operations only through the macros of
sdk/common/operation.h, which refuse a misspelt interface or function: a string literal there that spells
an operation anywhere in it ("IZtFilter::Filter", "Tarvo_IP::CreateIZtFilter", "CreateIZtFilter",
"IZtFilter") is printed as an operation literal, with its place. Any of these makes the exit status 1;
without one a summary line is printed.
Usage: check_layers.py [REPO_ROOT]  (default: the repository holding this script)
"""

import re
import sys
from pathlib import Path

SOURCE_SUFFIXES = {".h", ".hh", ".hpp", ".inc", ".inl", ".c", ".cc", ".cpp", ".cxx"}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
INCLUDE_LINE = re.compile(r"#\s*include\b[^\n]*")
MAX_CYCLES = 100  # a tangle past this is listed only in part; one line is enough to fail

# The layers of src/, lowest first: a folder includes only folders of lower layers. The folders of one layer
# stand side by side and include none of each other: the transport layer and image processing share only
# what lies below them (the wrapper pieces in Tarvo/common, the image binding in Tarvo/image). The folders
# left out (the entry point, the test module, the pixel-format enumerations) answer to the cycle check only.
SRC_LAYERS = (
    ("src/core",),
    ("src/runtime",),
    ("src/GenICam/GenApi",),
    ("src/Tarvo/common",),
    ("src/Tarvo/image",),
    ("src/Tarvo/tl", "src/Tarvo/ip"),
)


# The folders (with everything below them) that spell no operation name as a literal, and the literals
# allowed there all the same, each with its reason: {(file, operation): reason}. sdk/image names its
# module functions by literals ("CreateIZtImageBuffer") and sits outside these folders.
OPERATION_FOLDERS = ("sdk/ip",)
OPERATION_LITERALS_ALLOWED = {}

# A literal spelling an operation anywhere in it ("call IZtFilter::Filter failed" as much as the name alone):
# an interface with or without a method ("IZtFilter::", as a stringizing macro writes it, counts), a
# module-qualified function, or a bare module function of the library.
OPERATION = re.compile(r"\b(?:(?:Create|Get)IZt\w+|(?:IZt[A-Z]\w*|Tarvo_\w+)(?:::\w*|\b))")


def folder_of(path, root):
    """The folder of a file under root/src or root/sdk, as a path relative to root."""
    rel = path.relative_to(root)
    tree, parts = rel.parts[0], rel.parts[1:-1]
    if tree == "src":
        return "/".join(rel.parts[:-1])
    if parts and parts[0] == "include":
        return "/".join((tree, *parts[:2]))
    return "/".join((tree, *parts[:1]))


def include_roots(root, tree):
    if tree == "src":
        return [root / "src", root / "sdk" / "include"]
    return [root / "sdk" / "include", root / "sdk"]


def resolve(name, including, roots):
    for base in (including.parent, *roots):
        candidate = base / name
        if candidate.is_file():
            return candidate.resolve()
    return None


def build_graph(root):
    """{folder: {folder: (file, line, include)}}, the first include (by file and line) for each edge."""
    graph = {}
    for tree in ("src", "sdk"):
        top = root / tree
        if not top.is_dir():
            continue
        roots = include_roots(root, tree)
        for path in sorted(p for p in top.rglob("*") if p.suffix in SOURCE_SUFFIXES and p.is_file()):
            source = folder_of(path, root)
            edges = graph.setdefault(source, {})
            lines = path.read_text(encoding="utf-8", errors="replace").splitlines()
            for number, text in enumerate(lines, 1):
                match = INCLUDE.match(text)
                if not match:
                    continue
                target = resolve(match.group(1), path, roots)
                if target is None or root not in target.parents:
                    continue
                dest = folder_of(target, root)
                graph.setdefault(dest, {})
                if dest != source and dest not in edges:
                    edges[dest] = (path.relative_to(root).as_posix(), number, match.group(1))
    return graph


def strongly_connected(graph):
    """The strongly connected components (Tarjan), each a set of folders."""
    index, low, on_stack, stack, components = {}, {}, set(), [], []

    def visit(node):
        index[node] = low[node] = len(index)
        stack.append(node)
        on_stack.add(node)
        for nxt in graph[node]:
            if nxt not in index:
                visit(nxt)
                low[node] = min(low[node], low[nxt])
            elif nxt in on_stack:
                low[node] = min(low[node], index[nxt])
        if low[node] == index[node]:
            component = set()
            while True:
                member = stack.pop()
                on_stack.discard(member)
                component.add(member)
                if member == node:
                    break
            components.append(component)

    sys.setrecursionlimit(max(1000, 4 * len(graph)))
    for node in sorted(graph):
        if node not in index:
            visit(node)
    return components


def cycles(graph):
    """Every elementary cycle once, starting at its least folder, in sorted order; at most MAX_CYCLES."""
    found = []
    for component in strongly_connected(graph):
        if len(component) < 2:
            continue
        for start in sorted(component):
            allowed = {n for n in component if n > start}
            path = [start]

            def walk(node):
                for nxt in sorted(graph[node]):
                    if len(found) >= MAX_CYCLES:
                        return
                    if nxt == start:
                        found.append(list(path))
                    elif nxt in allowed and nxt not in path:
                        path.append(nxt)
                        walk(nxt)
                        path.pop()

            walk(start)
    return sorted(found)


def layer_breaks(graph, layers=SRC_LAYERS):
    """Every include between two folders of `layers` that goes sideways or up, one line each, sorted."""
    rank = {folder: level for level, layer in enumerate(layers) for folder in layer}
    found = []
    for source in sorted(graph):
        for dest in sorted(graph[source]):
            if source in rank and dest in rank and rank[dest] >= rank[source]:
                file, line, name = graph[source][dest]
                side = "beside" if rank[dest] == rank[source] else "above"
                found.append(f'layer break: {source} includes {dest}, which sits {side} it '
                             f'({file}:{line} includes "{name}")')
    return found


def string_literals(text):
    """(line, content) of every string literal of C++ source text, in order, in one pass: comments, character
    literals, numbers (1'000) and #include lines are stepped over; a raw string is taken whole."""
    found, i, line, n = [], 0, 1, len(text)
    line_start = True
    while i < n:
        c = text[i]
        if c == "\n":
            line, i, line_start = line + 1, i + 1, True
            continue
        if c.isspace():
            i += 1
            continue
        if line_start and c == "#":
            match = INCLUDE_LINE.match(text, i)
            line_start = False
            if match:
                i = match.end()
                continue
        line_start = False
        if text.startswith("//", i):
            end = text.find("\n", i)
            i = n if end < 0 else end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            line += text.count("\n", i, end)
            i = end
        elif c.isdigit() or (c == "." and i + 1 < n and text[i + 1].isdigit()):
            i += 1
            while i < n and (text[i].isalnum() or text[i] in "_.'" or
                             (text[i] in "+-" and text[i - 1] in "eEpP")):
                i += 1
        elif c.isalpha() or c == "_":
            j = i
            while j < n and (text[j].isalnum() or text[j] == "_"):
                j += 1
            word, i = text[i:j], j
            if word in ("R", "u8R", "uR", "UR", "LR") and text.startswith('"', j):
                open_paren = text.find("(", j)
                close = text.find(")" + text[j + 1:open_paren] + '"', open_paren) if open_paren >= 0 else -1
                end = n if close < 0 else close + open_paren - j + 1
                found.append((line, text[open_paren + 1:close] if close >= 0 else text[j + 1:]))
                line += text.count("\n", j, end)
                i = end
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            if c == '"':
                found.append((line, text[i + 1:j]))
            i = j + 1
        else:
            i += 1
    return found


def operation_literals(root, folders=OPERATION_FOLDERS, allowed=OPERATION_LITERALS_ALLOWED):
    """Every string literal under `folders` that spells an operation, one line each, in file order."""
    found = []
    for folder in folders:
        top = root / folder
        if not top.is_dir():
            continue
        for path in sorted(p for p in top.rglob("*") if p.suffix in SOURCE_SUFFIXES and p.is_file()):
            rel = path.relative_to(root).as_posix()
            text = path.read_text(encoding="utf-8", errors="replace")
            for line, content in string_literals(text):
                match = OPERATION.search(content)
                if match and (rel, match.group(0)) not in allowed:
                    found.append(f'operation literal: {rel}:{line} spells "{match.group(0)}"; name it by PELKORA_OP, '
                                 f'PELKORA_IFACE, PELKORA_METHOD or PELKORA_FN (sdk/common/operation.h)')
    return found


def describe(cycle, graph):
    hops = cycle + cycle[:1]
    edges = []
    for a, b in zip(hops, hops[1:]):
        file, line, name = graph[a][b]
        edges.append(f'{file}:{line} includes "{name}"')
    return "include cycle: " + " -> ".join(hops) + " (" + "; ".join(edges) + ")"


def main(argv):
    root = Path(argv[1] if len(argv) > 1 else Path(__file__).resolve().parent.parent).resolve()
    graph = build_graph(root)
    found = cycles(graph)
    for cycle in found:
        print(describe(cycle, graph))
    if len(found) >= MAX_CYCLES:
        print(f"check_layers: stopped after {MAX_CYCLES} cycles")
    breaks = layer_breaks(graph)
    for line in breaks:
        print(line)
    literals = operation_literals(root)
    for line in literals:
        print(line)
    if found or breaks or literals:
        return 1
    edges = sum(len(e) for e in graph.values())
    print(f"check_layers: {len(graph)} folders, {edges} include edges between them, no cycle, no layer break, "
          f"no operation literal")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
