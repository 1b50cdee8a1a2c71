#!/usr/bin/python3
"""Checks that the folders' #include lines follow the road of a run: each folder includes
only itself and the folders it stands on, so no folder reaches one that depends on it.

Example: tools/dev/check_layout.py .   (prints each stray include; exit status 1 if any)
"""
import argparse
import pathlib
import re
import sys

# Each folder and the folders it may include, below it on the road.
STANDS_ON = {
    "state": [],
    "platform": [],
    "analysis": ["platform", "environment"],
    "environment": ["platform"],
    "model": ["state", "platform", "environment"],
    "outputs": ["state", "platform", "environment"],
    "results": ["state", "platform"],
    "inputs": ["state", "platform", "environment", "results"],
    "driver": ["state", "platform", "environment", "model", "outputs", "inputs", "results"],
    "cycle": ["state", "platform", "environment", "model", "outputs", "analysis", "inputs", "results",
              "driver"],
    # The batch's --cycle columns call the clock engine in the batch's own process.
    "batch": ["state", "platform", "environment", "model", "outputs", "analysis", "inputs", "results",
              "driver", "cycle"],
    "generators": ["state", "platform", "environment", "model", "inputs", "results"],
}

INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]+"([^"/]+)/[^"]+"', re.M)


def acyclic(graph):
    """True when the folders can be put in an order in which each comes after those it stands on."""
    done, busy = set(), set()

    def visit(node):
        if node in done:
            return True
        if node in busy:
            return False
        busy.add(node)
        ok = all(visit(n) for n in graph[node])
        busy.discard(node)
        done.add(node)
        return ok

    return all(visit(n) for n in graph)


def stray_includes(root):
    """(file, line number, included folder) for every include that runs against the road."""
    stray = []
    for folder, below in STANDS_ON.items():
        allowed = {folder, *below}
        for path in sorted((root / folder).glob("*")):
            if path.suffix not in (".h", ".cc"):
                continue
            text = path.read_text(encoding="utf-8", errors="replace")
            for match in INCLUDE.finditer(text):
                target = match.group(1)
                if target in STANDS_ON and target not in allowed:
                    line = text.count("\n", 0, match.start()) + 1
                    stray.append((path.relative_to(root), line, target))
    return stray


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0],
                                     epilog=__doc__.split("\n\n", 1)[1],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("root", nargs="?", default=".", help="the repository's top folder")
    args = parser.parse_args()
    root = pathlib.Path(args.root)
    if not acyclic(STANDS_ON):
        print("check_layout: the declared order of the folders has a cycle", file=sys.stderr)
        return 1
    stray = stray_includes(root)
    for path, line, target in stray:
        folder = path.parts[0]
        print(f"{path}:{line}: {folder}/ includes {target}/, which it does not stand on", file=sys.stderr)
    return 1 if stray else 0


if __name__ == "__main__":
    sys.exit(main())
