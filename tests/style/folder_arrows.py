#!/usr/bin/env python3
"""Checks the folder arrows that ARCHITECTURE.md draws against the code's #include lines.

An arrow `A -> B` says that files in folder A include headers of folder B directly. The
map is the one fenced block marked `arrows` in ARCHITECTURE.md, one line a folder:

    window/ -> toolkit/, protocol/
    base/ ->

It fails on an include between two folders that the map does not draw, on a drawn arrow
that no include makes, on a folder with sources that has no line and on a line for a
folder that has none, and on a cycle. The product's folders and the files at the top
(main.cpp) are mapped; tests/, bench/, fuzz/ and tools/ stand outside the map, so their
own includes are not checked, but an include of theirs from a mapped folder is an
undrawn arrow like any other.

Usage: folder_arrows.py [SOURCE_DIR]
"""

import os
import re
import subprocess
import sys

OUTSIDE = ("tests", "bench", "fuzz", "tools")
SOURCE_ENDINGS = (".cpp", ".h", ".inc", ".h.in")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)
FENCE_OPEN = re.compile(r"^\s*```arrows\s*$")
FENCE_CLOSE = re.compile(r"^\s*```\s*$")


def source_files(root):
    """The sources git knows (tracked, or new and not ignored); every file without git."""
    try:
        out = subprocess.run(
            ["git", "-C", root, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
            check=True, capture_output=True).stdout.decode()
        paths = [p for p in out.split("\0") if p]
    except (OSError, subprocess.CalledProcessError):
        paths = []
        for folder, dirs, files in os.walk(root):
            dirs[:] = [d for d in dirs if not d.startswith((".", "build"))]
            rel = os.path.relpath(folder, root)
            paths += [os.path.normpath(os.path.join(rel, f)) for f in files]
    return sorted(p for p in paths
                  if p.endswith(SOURCE_ENDINGS) and os.path.isfile(os.path.join(root, p)))


def node(path):
    """A folder as the map names it (`net/ws/`); a file at the top is its own (`main.cpp`)."""
    folder = os.path.dirname(path)
    return folder + "/" if folder else path


def outside(path):
    return path.split("/", 1)[0] in OUTSIDE


def included_path(root, including, name):
    """Where `#include "name"` leads: beside the including file if it is there, else from
    the top of the tree (every target includes from there)."""
    beside = os.path.normpath(os.path.join(os.path.dirname(including), name))
    if os.path.isfile(os.path.join(root, beside)):
        return beside
    return os.path.normpath(name)


def code_graph(root):
    """The folders with sources, and each arrow with the first include that makes it."""
    nodes, edges = set(), {}
    for path in source_files(root):
        if outside(path):
            continue
        src = node(path)
        nodes.add(src)
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            text = f.read()
        for m in INCLUDE.finditer(text):
            dst = node(included_path(root, path, m.group(1)))
            if dst != src:
                line = text.count("\n", 0, m.start()) + 1
                edges.setdefault((src, dst), f'{path}:{line}: #include "{m.group(1)}"')
    return nodes, edges


def drawn_graph(map_path):
    """The map's folders and arrows, with the line each is drawn on; and its own faults."""
    nodes, edges, faults = {}, {}, []
    with open(map_path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    start = next((i for i, l in enumerate(lines) if FENCE_OPEN.match(l)), None)
    if start is None:
        return nodes, edges, ["ARCHITECTURE.md has no ```arrows block"]
    for number in range(start + 2, len(lines) + 1):
        line = lines[number - 1]
        if FENCE_CLOSE.match(line):
            break
        if not line.strip():
            continue
        where = f"ARCHITECTURE.md:{number}"
        src, arrow, targets = line.partition("->")
        src = src.strip()
        if not arrow or not src or " " in src:
            faults.append(f"{where}: not of the form 'folder/ -> a/, b/': {line.strip()}")
            continue
        if src in nodes:
            faults.append(f"{where}: {src} has a line already ({nodes[src]})")
        nodes[src] = where
        for dst in (t.strip() for t in targets.split(",")):
            if dst:
                edges[(src, dst)] = where
    else:
        faults.append("ARCHITECTURE.md: the ```arrows block is not closed")
    return nodes, edges, faults


def cycle(edges):
    """One cycle of the graph as a list of nodes, or None."""
    succ = {}
    for src, dst in edges:
        succ.setdefault(src, []).append(dst)
    state = {}

    def visit(n, path):
        state[n] = "open"
        for m in sorted(succ.get(n, [])):
            if state.get(m) == "open":
                return path[path.index(m):] + [m]
            if m not in state:
                found = visit(m, path + [m])
                if found:
                    return found
        state[n] = "done"
        return None

    for n in sorted(succ):
        if n not in state:
            found = visit(n, [n])
            if found:
                return found
    return None


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                           os.path.join(os.path.dirname(__file__), "..", ".."))
    code_nodes, code_edges = code_graph(root)
    drawn_nodes, drawn_edges, faults = drawn_graph(os.path.join(root, "ARCHITECTURE.md"))

    for (src, dst), where in sorted(code_edges.items()):
        if (src, dst) not in drawn_edges:
            faults.append(f"undrawn arrow {src} -> {dst}: {where}")
    for (src, dst), where in sorted(drawn_edges.items()):
        if (src, dst) not in code_edges:
            faults.append(f"{where}: {src} -> {dst} is drawn, but no file in {src} includes "
                          f"a header of {dst}")
    for n in sorted(code_nodes - set(drawn_nodes)):
        faults.append(f"{n} holds sources but has no line in the map ('{n} ->' if it "
                      "includes no other folder)")
    for n, where in sorted(drawn_nodes.items()):
        if n not in code_nodes:
            faults.append(f"{where}: {n} holds no sources of the product")
    if found := cycle(drawn_edges):
        faults.append("the arrows go round: " + " -> ".join(found))

    if faults:
        print("\n".join(faults))
        print(f"{len(faults)} fault(s): make the ```arrows block of ARCHITECTURE.md draw "
              "what the includes do")
        return 1
    print(f"{len(code_nodes)} folders and {len(code_edges)} arrows: the map draws the "
          "includes")
    return 0


if __name__ == "__main__":
    sys.exit(main())
