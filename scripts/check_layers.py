#!/usr/bin/env python3
"""Fails when a file includes a header of a layer above (or beside) its own.

The layers are those of the README's Layout: every file in a layer's folder,
its tests, benchmarks and fuzz targets included, includes only headers of its
own folder and of the folders below it. The linker catches a call that runs up
a layer; this catches an include that uses only a type or a constant.
Run from anywhere; prints each offending line and exits 1.
"""
import os
import re
import sys

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

AGENT_LAYERS = ["agent/case", "agent/link", "agent/model", "agent/svda", "agent/run"]

# Each folder with the folders it may include from, besides its own.
BELOW = {
    "common": [],
    "agent/case": ["common"],
    "agent/link": ["common"],
    "agent/model": ["agent/case", "common"],
    "agent/svda": ["agent/case", "common"],
    "agent/run": ["agent/model", "agent/svda", "agent/link", "agent/case", "common"],
    "agent": AGENT_LAYERS + ["common"],
    "tools/lib": ["common"],
    "tests/support": ["common"],
    "tests/fake_manager": ["tests/support", "common"],
}
# Each tool, over the tools' library.
for entry in sorted(os.listdir(os.path.join(ROOT, "tools"))):
    if entry != "lib" and os.path.isdir(os.path.join(ROOT, "tools", entry)):
        BELOW["tools/" + entry] = ["tools/lib", "common"]

# Folders on top of everything: the end-to-end tests, the benchmarks, the
# examples.
TOP = ["tests", "bench", "examples"]

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCE = (".cc", ".h")


def project_header(folder, name):
    """The repository-relative path of an included name, or None for a
    header from outside the repository."""
    beside = os.path.normpath(os.path.join(folder, name))
    if os.path.exists(os.path.join(ROOT, beside)):
        return beside
    rooted = os.path.normpath(name)
    top = rooted.split(os.sep)[0]
    if top in [f.split("/")[0] for f in BELOW] + TOP:
        return rooted
    return None


def main():
    faults = []
    for top in sorted({f.split("/")[0] for f in BELOW} | set(TOP)):
        for dirpath, dirnames, filenames in os.walk(os.path.join(ROOT, top)):
            dirnames.sort()
            folder = os.path.relpath(dirpath, ROOT)
            sources = sorted(f for f in filenames if f.endswith(SOURCE))
            if not sources or folder.split("/")[0] in TOP and folder not in BELOW:
                continue
            if folder not in BELOW:
                faults.append(f"{folder}/: a folder with sources that is not in the layer picture")
                continue
            allowed = [folder] + BELOW[folder]
            for name in sources:
                path = os.path.join(folder, name)
                with open(os.path.join(ROOT, path), encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        header = project_header(folder, m.group(1))
                        if header is not None and os.path.dirname(header) not in allowed:
                            faults.append(f"{path}:{number}: {line.strip()} (from {folder} "
                                          f"only {', '.join(allowed)})")
    for fault in faults:
        print(fault, file=sys.stderr)
    if faults:
        print("Includes that run up or across a layer (README, Layout).", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
