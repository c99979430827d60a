#!/usr/bin/env python3
"""Prints the Debian packages that hold the QML modules the app loads at run time.

dpkg-shlibdeps sees only the libraries a program links; QML modules are found by import at run
time, and Debian's qml6-module-* packages do not depend on the modules they import themselves.
So the list is derived here: the modules our .qml files import, then, module by module, what
each one's qmldir imports or depends on (its default import too: the Basic style of
QtQuick.Controls), what the .qml files shipped in its folder import, and its implementation
modules (sub-folders named *impl, which its plug-in loads without an import line, as
QtQuick.Dialogs does with its quickimpl). Optional imports and the variants of other styles
(+Material/ and the like) are left out: the app sets the Basic style; so are the property
sheets for Qt Design Studio (designer/).

A module that is not installed on this machine is named by Debian's rule for Qt 6 QML modules
(qml6-module- and the URI in lower case with dots as hyphens) once apt knows such a package; its
own imports cannot be followed then, which is reported (scripts/deps installs them all).

usage: qml_runtime_packages.py QT_QML_DIR OWN_MODULE QML_SOURCE_DIR...
Prints one package name a line, sorted. Exits 1 when an import is found nowhere.
"""

import re
import subprocess
import sys
from pathlib import Path

IMPORT_LINE = re.compile(r"^\s*import\s+([A-Za-z_][\w.]*)", re.MULTILINE)
QMLDIR_EDGE = re.compile(r"^\s*(?:default\s+import|import|depends)\s+([A-Za-z_][\w.]*)",
                         re.MULTILINE)


def imports_of_qml(paths):
    found = set()
    for path in paths:
        found.update(IMPORT_LINE.findall(path.read_text(encoding="utf-8", errors="replace")))
    return found


def qml_files_of_module(folder):
    """The module's own .qml files: not those of other styles, not those of nested modules."""
    files = []
    for path in folder.rglob("*.qml"):
        parts = path.relative_to(folder).parts[:-1]
        if any(part.startswith("+") or part == "designer" for part in parts):
            continue
        nested = any((folder.joinpath(*parts[:i + 1]) / "qmldir").exists()
                     for i in range(len(parts)))
        if not nested:
            files.append(path)
    return files


def module_folder(qml_dir, uri):
    return qml_dir.joinpath(*uri.split("."))


def runtime_modules(qml_dir, own_module, source_dirs):
    sources = [p for d in source_dirs for p in Path(d).rglob("*.qml")]
    pending = sorted(imports_of_qml(sources) - {own_module})
    seen, missing = set(), []
    while pending:
        uri = pending.pop()
        if uri in seen:
            continue
        seen.add(uri)
        folder = module_folder(qml_dir, uri)
        qmldir = folder / "qmldir"
        if not qmldir.exists():
            missing.append(uri)
            continue
        found = set(QMLDIR_EDGE.findall(qmldir.read_text(encoding="utf-8", errors="replace")))
        found |= imports_of_qml(qml_files_of_module(folder))
        for sub in folder.iterdir():
            if sub.is_dir() and sub.name.endswith("impl") and (sub / "qmldir").exists():
                found.add(uri + "." + sub.name)
        pending.extend(sorted(found - seen))
    return seen - set(missing), missing


def package_by_name_rule(uri):
    name = "qml6-module-" + uri.lower().replace(".", "-")
    known = subprocess.run(["apt-cache", "show", "--no-all-versions", name],
                           capture_output=True, text=True, check=False)
    return name if known.returncode == 0 and known.stdout.strip() else None


def owning_packages(paths):
    result = subprocess.run(["dpkg-query", "-S", *map(str, paths)], capture_output=True,
                            text=True, check=False)
    packages = set()
    for line in result.stdout.splitlines():
        names = line.split(": ", 1)[0]
        for name in names.split(", "):
            packages.add(name.split(":", 1)[0])
    unowned = [str(p) for p in paths if str(p) not in result.stdout]
    return packages, unowned


def main(argv):
    if len(argv) < 4:
        print(__doc__.strip().splitlines()[-2], file=sys.stderr)
        return 2
    qml_dir, own_module, source_dirs = Path(argv[1]), argv[2], argv[3:]
    modules, missing = runtime_modules(qml_dir, own_module, source_dirs)
    packages, unowned = owning_packages(
        sorted(module_folder(qml_dir, uri) / "qmldir" for uri in modules))
    for uri in sorted(missing):
        name = package_by_name_rule(uri)
        if name is None:
            print("qml_runtime_packages: no module and no package for the import " + uri,
                  file=sys.stderr)
            return 1
        print(f"qml_runtime_packages: {uri} is not installed here; taking {name} (its own "
              "imports are not followed)", file=sys.stderr)
        packages.add(name)
    if unowned:
        print("qml_runtime_packages: no package holds " + ", ".join(unowned), file=sys.stderr)
        return 1
    print("\n".join(sorted(packages)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
