#!/usr/bin/env python3
"""Fails when an #include points the wrong way between the project's layers.

Usage: check_layers.py SOURCE_DIR [--graph]

Every C++ file of the layered trees is read; each quoted #include is resolved the way the
build resolves it (the file's own folder, then the include roots below) and the edge is
checked against LAYERS: a file may include its own layer and the layers listed before it,
never one listed after it. A layer marked `alone` may include only itself, and nothing
outside it may include it (the proxy core talks to the app over loopback only).
--graph prints every edge between two layers with a count, for looking at the structure.
"""

import os
import re
import sys
from collections import defaultdict

# Lowest first. A path belongs to the layer with the longest matching prefix.
LAYERS = [
    ("core", ["core/"], {"alone": True}),
    ("platform", ["platform/"], {}),
    ("plugin protocol", ["plugin/protocol/"], {}),
    ("emoji codec", ["app/clash/emoji/"], {}),
    ("utils", ["app/utils/"], {}),
    ("model", ["app/clash/"], {}),
    ("engine", ["app/engine/"], {}),
    ("ui services", ["app/shell/"], {}),
    ("pages", ["app/pages/"], {}),
    ("start-up", ["app/shell/frame/app_main.", "app/shell/startup/"], {}),
    ("plugin", ["plugin/"], {}),
    ("cli", ["tools/cli/"], {}),
    ("host", ["host/"], {}),
]

# The core's own folders, lowest first: a core file may include its own folder and those
# listed before it. Folders not listed here are checked only against the rule above.
CORE_LAYERS = [
    ["common"],
    ["crypto", "transport"],
    ["config"],
    ["outbound"],
    ["health"],
    ["provider"],
    ["rules", "group"],
    ["dns"],
    ["runtime"],
    ["tunnel"],
    ["inbound", "api"],
    ["service"],
    ["export", "program"],
]

# Where a quoted include is looked for after the including file's own folder.
INCLUDE_ROOTS = ["", "app/", "core/", "app/shell/frame/"]

SCANNED = ["core", "platform", "plugin", "app", "tools/cli", "host"]
SUFFIXES = (".h", ".hpp", ".cpp", ".cc")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def layer_of(path):
    best = None
    for rank, (name, prefixes, traits) in enumerate(LAYERS):
        for prefix in prefixes:
            if path.startswith(prefix) and (best is None or len(prefix) > best[0]):
                best = (len(prefix), rank, name, traits)
    return best[1:] if best else None


def core_rank(path):
    for rank, folders in enumerate(CORE_LAYERS):
        for folder in folders:
            if path.startswith("core/" + folder + "/"):
                return rank, folder
    return None


def source_files(root):
    for top in SCANNED:
        for folder, dirs, names in os.walk(os.path.join(root, top)):
            dirs[:] = [d for d in dirs if d not in ("build", "qml")]
            for name in names:
                if name.endswith(SUFFIXES):
                    yield os.path.relpath(os.path.join(folder, name), root)


def resolve(root, including, target, known):
    here = os.path.normpath(os.path.join(os.path.dirname(including), target))
    if here in known:
        return here
    for base in INCLUDE_ROOTS:
        candidate = os.path.normpath(base + target)
        if candidate in known:
            return candidate
    return None


def edge_error(source, target):
    src, dst = layer_of(source), layer_of(target)
    if src is None or dst is None:
        return None
    (src_rank, src_name, src_traits), (dst_rank, dst_name, dst_traits) = src, dst
    if src_name != dst_name and (src_traits.get("alone") or dst_traits.get("alone")):
        return f"{src_name} and {dst_name} must not include each other"
    if dst_rank > src_rank:
        return f"{src_name} includes {dst_name}, a layer above it"
    if src_name == "core" and not in_tests(source):
        a, b = core_rank(source), core_rank(target)
        if a and b and b[0] > a[0]:
            return f"core/{a[1]} includes core/{b[1]}, a folder above it"
    return None


def in_tests(path):
    return "/tests/" in path


def main(argv):
    if len(argv) < 2:
        print(__doc__)
        return 2
    root = argv[1]
    files = sorted(source_files(root))
    known = set(files)
    errors = []
    graph = defaultdict(int)
    for path in files:
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as handle:
            for number, line in enumerate(handle, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                target = resolve(root, path, match.group(1), known)
                if target is None:
                    continue  # a generated header or one of a library
                error = edge_error(path, target)
                if error:
                    errors.append(f"{path}:{number}: includes {target}: {error}")
                src, dst = layer_of(path), layer_of(target)
                if src and dst and src[1] != dst[1]:
                    graph[(src[1], dst[1])] += 1
    if "--graph" in argv:
        for (src, dst), count in sorted(graph.items()):
            print(f"{src} -> {dst}: {count}")
    for error in errors:
        print(error)
    if errors:
        print(f"{len(errors)} include(s) point the wrong way; see the layer table in {argv[0]}")
        return 1
    print(f"layers hold: {len(files)} files read")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
