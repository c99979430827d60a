#!/usr/bin/env python3
"""The Debian package made from a build tree, unpacked into a scratch root and run from there.

usage: test_package.py --build-dir DIR --cpack CPACK --source-dir DIR --version VERSION

cpack makes the .deb from the build tree's install rules into a temporary folder, dpkg-deb
unpacks it, and the checks look at what a user would get: the control fields, the files and
their form (stripped, no path into the build tree, relative RUNPATHs), the desktop entry, the
icons, the manual page, and the programs started from the scratch root with a home of their
own. The build tree stays where it is while they run: that the programs use the scratch root's
files and not the build tree's is checked on what they load, not by moving anything.
"""

import argparse
import gzip
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

ARGS = None
ICON_SIZES = [16, 24, 32, 48, 64, 128, 256]
OUR_LIBRARIES = ["libApp.so", "libOrvantaPlatform.so", "libvandlet.so"]
APP_START_DEADLINE = 30
QML_ERRORS = ["is not installed", "is not a type", "failed to load component",
              "QQmlApplicationEngine failed", "module not found", "Cannot load library"]


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, check=False, **kwargs)


def is_elf(path):
    with open(path, "rb") as file:
        return file.read(4) == b"\x7fELF"


def png_size(path):
    with open(path, "rb") as file:
        header = file.read(24)
    if header[:8] != b"\x89PNG\r\n\x1a\n" or header[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", header[16:24])


def scratch_environment(home):
    """A home and XDG folders of the test's own; nothing that points into the build tree."""
    env = {key: value for key, value in os.environ.items()
           if not key.startswith(("ORVANTA_", "LD_", "QT_", "QML", "XDG_"))}
    runtime = home / "runtime"
    runtime.mkdir(mode=0o700, parents=True, exist_ok=True)
    env.update({
        "HOME": str(home),
        "XDG_DATA_HOME": str(home / "data"),
        "XDG_CONFIG_HOME": str(home / "config"),
        "XDG_CACHE_HOME": str(home / "cache"),
        "XDG_DOCUMENTS_DIR": str(home / "Documents"),
        "XDG_RUNTIME_DIR": str(runtime),
        "QT_QPA_PLATFORM": "offscreen",
        # proxy-helper may run at quit: keep GNOME's settings in memory, off the user's dconf.
        "GSETTINGS_BACKEND": "memory",
        "LC_ALL": "C.UTF-8",
    })
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    return env


class Package(unittest.TestCase):
    """One package for all cases: making and unpacking it is the slow part."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = Path(tempfile.mkdtemp(prefix="orvanta-package-"))
        started = time.monotonic()
        out = cls.scratch / "out"
        # gzip rather than the release package's xz: the same contents in a third of the time.
        made = run([ARGS.cpack, "--config", str(Path(ARGS.build_dir) / "CPackConfig.cmake"),
                    "-G", "DEB", "-B", str(out), "-D", "CPACK_DEBIAN_COMPRESSION_TYPE=gzip"])
        if made.returncode != 0:
            raise RuntimeError("cpack failed:\n" + made.stdout + made.stderr)
        debs = list(out.glob("*.deb"))
        if len(debs) != 1:
            raise RuntimeError(f"expected one .deb in {out}, found {debs}\n" + made.stdout)
        cls.deb = debs[0]
        cls.cpack_log = made.stdout + made.stderr
        cls.root = cls.scratch / "root"
        unpacked = run(["dpkg-deb", "-x", str(cls.deb), str(cls.root)])
        if unpacked.returncode != 0:
            raise RuntimeError("dpkg-deb -x failed: " + unpacked.stderr)
        print(f"package made and unpacked in {time.monotonic() - started:.1f} s "
              f"({cls.deb.stat().st_size // 1024} KiB)", file=sys.stderr)
        fields = run(["dpkg-deb", "-f", str(cls.deb)]).stdout
        cls.fields = dict(re.findall(r"^([\w-]+): (.*(?:\n .*)*)", fields, re.MULTILINE))
        cls.libdir = next(cls.root.glob("usr/lib/**/orvanta/libApp.so")).parent
        cls.files = [p for p in cls.root.rglob("*") if p.is_file() and not p.is_symlink()]

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def installed(self, relative):
        return self.root / "usr" / relative

    # --- the package's control fields -------------------------------------------------------

    def test_control_fields(self):
        arch = run(["dpkg", "--print-architecture"]).stdout.strip()
        self.assertEqual(self.fields.get("Package"), "orvanta")
        self.assertEqual(self.fields.get("Version"), ARGS.version)
        self.assertEqual(self.fields.get("Architecture"), arch)
        self.assertTrue(self.deb.name.startswith(f"orvanta_{ARGS.version}_{arch}"), self.deb.name)

    def test_depends_name_what_the_programs_need(self):
        depends = {d.strip().split(" ")[0] for d in self.fields.get("Depends", "").split(",")}
        # Our own libraries ship inside the package: no dependency may name them.
        self.assertFalse([d for d in depends if "orvanta" in d.lower() or d.startswith("libApp")],
                         depends)
        cases = {
            "linked Qt library (dpkg-shlibdeps)": "libqt6quick6",
            "linked C++ runtime (dpkg-shlibdeps)": "libstdc++6",
            "window-system plug-ins": "qt6-qpa-plugins",
            "Chinese texts": "fonts-wqy-microhei",
            # Imported by the file dialog's own views, which Debian does not declare.
            "the file dialog's folder model": "qml6-module-qt-labs-folderlistmodel",
            "Basic style's templates": "qml6-module-qtquick-templates",
        }
        # Every module the app's views import directly, by the package that holds its qmldir.
        qml_dir = Path(run(["qtpaths6", "--query", "QT_INSTALL_QML"]).stdout.strip())
        imports = set()
        for view in Path(ARGS.source_dir, "app").rglob("*.qml"):
            imports.update(re.findall(r"^\s*import\s+(Qt[\w.]*)", view.read_text(), re.MULTILINE))
        for uri in sorted(imports):
            owner = run(["dpkg-query", "-S", str(qml_dir.joinpath(*uri.split(".")) / "qmldir")])
            self.assertEqual(owner.returncode, 0, f"{uri} is imported but not installed")
            cases["import " + uri] = owner.stdout.split(":")[0]
        for why, package in cases.items():
            with self.subTest(why):
                self.assertIn(package, depends)

    # --- the files --------------------------------------------------------------------------

    def test_files_in_place(self):
        resources = "share/orvanta/vandlet"
        executables = ["bin/Orvanta", "bin/orvanta-cli", "bin/clash-core",
                       f"{resources}/proxy-helper", f"{resources}/helper.sh"]
        plain = [f"{resources}/x64/libClashMobile.so" if os.uname().machine == "x86_64"
                 else f"{resources}/arm64/libClashMobile.so",
                 "share/applications/orvanta.desktop",
                 "share/icons/hicolor/scalable/apps/orvanta.svg",
                 "share/man/man1/orvanta-cli.1.gz",
                 "share/doc/orvanta/copyright"]
        if (Path(ARGS.build_dir) / resources / "Country.mmdb").exists():
            plain.append(f"{resources}/Country.mmdb")
        for relative in executables + plain:
            with self.subTest(relative):
                path = self.installed(relative)
                self.assertTrue(path.is_file(), f"missing: /usr/{relative}")
                self.assertEqual(os.access(path, os.X_OK), relative in executables, relative)
        for library in OUR_LIBRARIES:
            with self.subTest(library):
                self.assertTrue((self.libdir / library).is_file())
        # Nothing of the build's own: no tests, no benchmarks, no static archives.
        stray = [str(p.relative_to(self.root)) for p in self.files
                 if p.suffix in (".a", ".dwo", ".o") or p.name.startswith(("bench-", "tst_"))]
        self.assertEqual(stray, [])

    def test_icons_at_each_size(self):
        for size in ICON_SIZES:
            with self.subTest(size=size):
                icon = self.installed(f"share/icons/hicolor/{size}x{size}/apps/orvanta.png")
                self.assertEqual(png_size(icon), (size, size))

    def test_binaries_stripped_with_relative_runpaths(self):
        elves = [p for p in self.files if is_elf(p)]
        self.assertGreaterEqual(len(elves), 7)  # three programs, helper, four libraries
        for path in elves:
            with self.subTest(str(path.relative_to(self.root))):
                sections = run(["readelf", "-S", "-W", str(path)]).stdout
                self.assertNotIn(".debug_", sections)
                self.assertNotIn(".symtab", sections)
                dynamic = run(["readelf", "-d", "-W", str(path)]).stdout
                for entry in re.findall(r"\((?:RUNPATH|RPATH)\).*\[(.*)\]", dynamic):
                    for folder in entry.split(":"):
                        self.assertTrue(folder.startswith("$ORIGIN"), entry)

    def test_no_file_refers_to_the_build_tree(self):
        build_dir = os.path.realpath(ARGS.build_dir).encode()
        referring = [str(p.relative_to(self.root)) for p in self.files
                     if build_dir in p.read_bytes()]
        self.assertEqual(referring, [])

    def test_desktop_entry(self):
        entry = self.installed("share/applications/orvanta.desktop")
        checked = run(["desktop-file-validate", str(entry)])
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        self.assertNotIn("error", checked.stdout.lower())
        fields = dict(re.findall(r"^(\w+)=(.*)$", entry.read_text(), re.MULTILINE))
        self.assertTrue(self.installed("bin/" + fields["Exec"].split()[0]).is_file(), fields)
        self.assertEqual(fields["Icon"], "orvanta")

    # --- the manual page --------------------------------------------------------------------

    def test_manual_page_formats_without_warnings(self):
        page = gzip.decompress(self.installed("share/man/man1/orvanta-cli.1.gz").read_bytes())
        formatted = run(["groff", "-man", "-Tutf8", "-ww", "-z"], input=page.decode())
        self.assertEqual(formatted.stderr, "")
        self.assertEqual(formatted.returncode, 0)

    def test_manual_page_covers_the_usage_text(self):
        page = gzip.decompress(self.installed("share/man/man1/orvanta-cli.1.gz").read_bytes())
        rendered = run(["groff", "-man", "-Tascii", "-P-cbou"], input=page.decode()).stdout
        usage = run([str(self.installed("bin/orvanta-cli")), "--help"],
                    env=scratch_environment(self.scratch / "help-home")).stdout
        # Every command word and option of the usage lines, as the page shows it.
        words = set()
        for line in usage.split("\n\n")[0].splitlines():
            words.update(re.findall(r"(?<![\w-])(--?[a-z][\w-]*|[a-z][a-z-]+|Global|Rule)\b",
                                    line.replace("orvanta-cli", "").replace("usage:", "")))
        self.assertIn("autostart", words)
        for word in sorted(words):
            with self.subTest(word):
                self.assertRegex(rendered, r"(?<![\w-])" + re.escape(word) + r"(?![\w-])")

    # --- the programs, started from the scratch root ----------------------------------------

    def test_programs_load_the_packaged_libraries(self):
        for program in ["bin/Orvanta", "bin/orvanta-cli"]:
            with self.subTest(program):
                env = scratch_environment(self.scratch / "ldd-home")
                env["LD_TRACE_LOADED_OBJECTS"] = "1"
                traced = run([str(self.installed(program))], env=env).stdout
                self.assertNotIn("not found", traced)
                for library in OUR_LIBRARIES:
                    found = re.search(re.escape(library) + r" => (\S+)", traced)
                    self.assertIsNotNone(found, f"{library} not loaded:\n{traced}")
                    self.assertEqual(Path(found.group(1)).resolve().parent,
                                     self.libdir.resolve())

    def test_cli_runs_with_a_home_of_its_own(self):
        home = self.scratch / "cli-home"
        env = scratch_environment(home)
        cli = str(self.installed("bin/orvanta-cli"))
        cases = [(["--help"], 0, "usage: orvanta-cli"), (["list"], 0, ""),
                 (["settings"], 0, "start at login: off"), (["mode", "Sideways"], 2, "")]
        for arguments, code, output in cases:
            with self.subTest(" ".join(arguments)):
                result = run([cli, *arguments], env=env, cwd=home)
                self.assertEqual(result.returncode, code, result.stdout + result.stderr)
                self.assertIn(output, result.stdout)
        self.assertIn(str(home / "data" / "orvanta" / "orvanta-cli.log"),
                      run([cli, "--help"], env=env).stdout)
        self.assertTrue((home / "data" / "orvanta" / "orvanta-cli.log").exists())

    def test_app_starts_offscreen_from_the_package(self):
        home = self.scratch / "app-home"
        env = scratch_environment(home)
        app = subprocess.Popen([str(self.installed("bin/Orvanta"))], env=env, cwd=home,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        output = b""
        try:
            os.set_blocking(app.stdout.fileno(), False)
            deadline = time.monotonic() + APP_START_DEADLINE
            ready = [b"registered plug-in PreferencesPlugin", b"core started"]
            while time.monotonic() < deadline and app.poll() is None:
                output += app.stdout.read() or b""
                if all(marker in output for marker in ready):
                    break
                time.sleep(0.1)
            # Give the views a moment to load after start-up, where QML errors would show.
            time.sleep(1)
            output += app.stdout.read() or b""
            self.assertIsNone(app.poll(), "the app ended early:\n" + output.decode())
            maps = Path(f"/proc/{app.pid}/maps").read_text()
            app.send_signal(signal.SIGTERM)
            app.wait(20)
            output += app.stdout.read() or b""
        finally:
            if app.poll() is None:
                app.kill()
                app.wait()
            app.stdout.close()
        text = output.decode(errors="replace")
        self.assertEqual(app.returncode, 0, text)
        for marker in ready:
            self.assertIn(marker.decode(), text)
        for error in QML_ERRORS:
            with self.subTest(error):
                self.assertNotIn(error, text)
        # The core came from the package's resource folder, and so did everything else of ours.
        resources = self.installed("share/orvanta/vandlet").resolve()
        self.assertIn(str(resources) + "/", text)
        mapped = {Path(line.split()[-1]) for line in maps.splitlines()
                  if len(line.split()) >= 6 and line.split()[-1].startswith("/")}
        for library in OUR_LIBRARIES + ["libClashMobile.so"]:
            with self.subTest(library):
                paths = [p for p in mapped if p.name == library]
                self.assertTrue(paths, f"{library} not mapped")
                for path in paths:
                    self.assertTrue(str(path).startswith(str(self.root.resolve())), path)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--cpack", required=True)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--version", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
